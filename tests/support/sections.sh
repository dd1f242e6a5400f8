# Named sections of a test script, so that ctest can run one script as several entries side by side
# (kestrova_add_wine_test's PARTS, tests/CMakeLists.txt). Sourced with the script's filter argument:
#   . sections.sh "$FILTER"
#   only:A,B     the run takes the sections A and B
#   except:A,B   every section but A and B (the entry "others": a section added later runs there)
#   (empty)      every section
# section NAME: whether this run takes the section NAME (every section of the script is asked about,
# in its order). sections_unknown: the names in the filter that no section of the script has, so that
# a renamed section cannot silently drop out of every entry.
section_filter=${1:-}
case $section_filter in
  "" | only:?* | except:?*) ;;
  *) echo "sections: the filter is only:NAME,... or except:NAME,... (not '$section_filter')"; exit 2 ;;
esac
sections_seen=" "
section() {
  sections_seen+="$1 "
  case $section_filter in
    "") return 0 ;;
    only:*) [[ ",${section_filter#only:}," == *",$1,"* ]] ;;
    except:*) [[ ",${section_filter#except:}," != *",$1,"* ]] ;;
  esac
}
sections_unknown() {
  local name names
  [ -n "$section_filter" ] || return 0
  IFS=, read -r -a names <<<"${section_filter#*:}"
  for name in "${names[@]}"; do
    [[ $sections_seen == *" $name "* ]] || echo "$name"
  done
}
