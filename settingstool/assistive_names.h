// What assistive tools (screen readers, UI Automation) are told about the settings' controls. The
// system names a control by its window text, or an edit by the label right before it: a combo box
// would go by its current choice, and the three "Clear" boxes all by "Clear". These give a control a
// name of its own, and let a text that changes under the person's eyes say so.
#pragma once

#include <windows.h>

#include <string>

namespace kestrova {

// From now on assistive tools call `control` `name`; everything else they learn about it (its role,
// value, state, place) is what the system tells them. The control answers WM_GETOBJECT for its
// client area with the system's own accessible object, renamed.
void NameForAssistiveTools(HWND control, const std::wstring& name);

// The label right before `control` among its siblings, as a person reads it: without the access
// key's "&" and the closing ":". Empty when the window before it is no label.
std::wstring LabelBefore(HWND control);

// A read-only text that is rewritten while the person works: named `name`, marked for UI Automation
// as a polite live region (on Windows; Wine keeps no such marks), and announced after each change
// by AnnounceChange.
void MakeAnnouncedText(HWND control, const std::wstring& name);
// Tells assistive tools that the text's value changed (EVENT_OBJECT_VALUECHANGE, and the live
// region's EVENT_OBJECT_LIVEREGIONCHANGED).
void AnnounceChange(HWND control);

}  // namespace kestrova
