#!/usr/bin/env bash
# The policy template and its en-US texts: well-formed; one machine policy for every value the
# values' definition lets a policy set (common/settings_values.cpp), each writing the value of the
# same name in its text form (REG_SZ) under SOFTWARE\Policies\Kestrova, and none for a secret or any
# other value; every string and presentation the template names is in the ADML.
set -u
root=$1
admx=$root/policies/Kestrova.admx adml=$root/policies/en-US/Kestrova.adml
xmllint --noout "$admx" "$adml" || { echo "FAIL the policy files are not well-formed XML"; exit 1; }
/usr/bin/python3 - "$root" "$admx" "$adml" <<'PY'
import re, sys
import xml.etree.ElementTree as ET
root, admx, adml = sys.argv[1:]
ns = {"p": "http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions"}
code = re.sub(r"\s+", " ", open(f"{root}/common/settings_values.cpp").read())
names = dict(re.findall(r'inline constexpr const wchar_t\* (k\w+) = L"([^"]*)";', open(f"{root}/common/settings_values.h").read()))
traits = {names[c]: t for c, t in re.findall(r'\{(k\w+), L"[^"]*", ValueRule::\w+, ([^,]*), ', code)}
want = {n for n, t in traits.items() if "kPolicy" in t}
problems = []
if not want:
    problems.append("no value of the definition may be set by policy (the table was not read)")
template = ET.parse(admx).getroot()
texts = ET.parse(adml).getroot()
strings = {s.get("id") for s in texts.iterfind(".//p:stringTable/p:string", ns)}
presentations = {p.get("id"): p for p in texts.iterfind(".//p:presentationTable/p:presentation", ns)}
seen = {}
for policy in template.iterfind(".//p:policies/p:policy", ns):
    name = policy.get("name")
    if policy.get("class") != "Machine":
        problems.append(f"{name}: not a machine policy")
    if policy.get("key") != r"SOFTWARE\Policies\Kestrova":
        problems.append(f"{name}: key {policy.get('key')} is not SOFTWARE\\Policies\\Kestrova")
    if policy.get("valueName") is not None:
        problems.append(f"{name}: a policy's own value (valueName) instead of the value's text")
    elements = list(policy.find("p:elements", ns) or [])
    if len(elements) != 1:
        problems.append(f"{name}: {len(elements)} elements, one expected")
        continue
    element = elements[0]
    kind = element.tag.split("}")[1]
    value = element.get("valueName")
    seen[value] = seen.get(value, 0) + 1
    if value not in traits:
        problems.append(f"{name}: value {value} is no value of the definition")
    elif "kSecret" in traits[value]:
        problems.append(f"{name}: value {value} is a secret")
    elif value not in want:
        problems.append(f"{name}: value {value} may not be set by policy")
    if kind not in ("text", "enum") and not (kind == "decimal" and element.get("storeAsText") == "true"):
        problems.append(f"{name}: element {kind} does not store text (REG_SZ)")
    if kind == "enum" and any(v.find("p:string", ns) is None for v in element.iterfind("p:item/p:value", ns)):
        problems.append(f"{name}: an item of the list stores no text")
    presentation = presentations.get(re.sub(r"^\$\(presentation\.(.*)\)$", r"\1", policy.get("presentation", "")))
    if presentation is None:
        problems.append(f"{name}: its presentation is not in the ADML")
    elif [c.get("refId") for c in presentation] != [element.get("id")]:
        problems.append(f"{name}: its presentation does not show its element {element.get('id')}")
for value in sorted(want - set(seen)):
    problems.append(f"{value}: may be set by policy, but the template has no policy for it")
for value, count in seen.items():
    if count > 1:
        problems.append(f"{value}: {count} policies")
for ref in sorted(set(re.findall(r"\$\(string\.([^)]*)\)", open(admx).read())) - strings):
    problems.append(f"string {ref}: named by the template, not in the ADML")
for problem in problems:
    print("FAIL", problem)
if problems:
    sys.exit(1)
print(f"checked: {len(seen)} policies, one for each value a policy may set, every string in the ADML")
PY
