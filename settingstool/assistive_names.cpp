/*
 * Gives a Win32 control a spoken name that differs from its window text, and lets a changing text
 * announce itself. NameForAssistiveTools stores the name as a window property and subclasses the
 * control. When a tool then sends WM_GETOBJECT for the client area, the subclass procedure wraps
 * the system's accessible object in one that answers with the stored name. The property owns the
 * string until WM_NCDESTROY, when the same procedure frees it and removes itself.
 * MakeAnnouncedText builds on this naming, and AnnounceChange is to be called after each new text.
 */
#include "assistive_names.h"

#include <commctrl.h>
#include <oleacc.h>

#include <new>

namespace kestrova {

namespace {

// The system's accessible object of a control with another name: every call but the name of the
// control itself goes to the system's object ("an Oleacc.dll proxy subclassed", in Microsoft's words).
// It tells its window (IOleWindow) as the system's object does, for WindowFromAccessibleObject.
class RenamedAccessible final : public IAccessible, public IOleWindow {
public:
    // Takes over the caller's reference to `system` without an AddRef; the destructor gives it
    // back. The caller must therefore not release `system` once this object exists.
    RenamedAccessible(IAccessible* system, HWND control, const std::wstring& name)
        : system_(system), control_(control), name_(name) {}
    // A copy would hold system_ without a reference of its own, and the two destructors would
    // release it twice.
    RenamedAccessible(const RenamedAccessible&) = delete;
    RenamedAccessible& operator=(const RenamedAccessible&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        // Both bases derive from IUnknown, so the cast has to pick one. IUnknown is always
        // answered through the IAccessible base, because COM compares that pointer to tell whether
        // two interfaces belong to the same object.
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IDispatch) || iid == __uuidof(IAccessible)) {
            *object = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        // This base lies at another address than the IAccessible one, so the pointer must come
        // from its own cast and not from `this` directly.
        if (iid == __uuidof(IOleWindow)) {
            *object = static_cast<IOleWindow*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        // Other interfaces are refused here and not asked of system_: a pointer from there would
        // lead the caller to the system's object, past the new name.
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The decision rests on the value the decrement returned. Reading references_ again could
        // see another thread's change, and after the delete the member is gone, so the return
        // value also comes from the local.
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
        if (!window) return E_POINTER;
        *window = control_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
        // CHILDID_SELF stands for the control itself; another child id, such as that of an item
        // inside it, keeps the system's name.
        if (child.vt != VT_I4 || child.lVal != CHILDID_SELF) return system_->get_accName(child, name);
        if (!name) return E_POINTER;
        *name = SysAllocStringLen(name_.data(), static_cast<UINT>(name_.size()));
        // The caller frees the BSTR. An empty name still yields an allocated, empty string and
        // S_OK; null means that memory ran out.
        return *name ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return system_->GetTypeInfoCount(count); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override {
        return system_->GetTypeInfo(index, locale, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override {
        return system_->GetIDsOfNames(iid, names, count, locale, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* parameters,
                                     VARIANT* result, EXCEPINFO* exception, UINT* wrong) override {
        return system_->Invoke(id, iid, locale, flags, parameters, result, exception, wrong);
    }
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override { return system_->get_accParent(parent); }
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override { return system_->get_accChildCount(count); }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override {
        return system_->get_accChild(child, object);
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
        return system_->get_accValue(child, value);
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
        return system_->get_accDescription(child, text);
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override { return system_->get_accRole(child, role); }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
        return system_->get_accState(child, state);
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override { return system_->get_accHelp(child, help); }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override {
        return system_->get_accHelpTopic(file, child, topic);
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* keys) override {
        return system_->get_accKeyboardShortcut(child, keys);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override { return system_->get_accFocus(child); }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override { return system_->get_accSelection(children); }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
        return system_->get_accDefaultAction(child, action);
    }
    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override { return system_->accSelect(flags, child); }
    HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height, VARIANT child) override {
        return system_->accLocation(left, top, width, height, child);
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
        return system_->accNavigate(direction, start, end);
    }
    HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* child) override { return system_->accHitTest(x, y, child); }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override { return system_->accDoDefaultAction(child); }
    // The name is fixed for the life of this object and a client cannot set it. A new name comes
    // through NameForAssistiveTools and shows in the objects made after it.
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override {
        return system_->put_accValue(child, value);
    }

private:
    // Private, so that only Release can end the object: it has to be created with new, never on
    // the stack or as a member.
    ~RenamedAccessible() { system_->Release(); }

    IAccessible* system_;
    const HWND control_;
    // A copy, not a pointer to the property's string: a tool may hold this object after the
    // control was renamed or destroyed and the string freed.
    const std::wstring name_;
    // The first reference belongs to whoever called new, here NamedControlProc, which must release
    // it.
    LONG references_ = 1;
};

constexpr UINT_PTR kNamedSubclass = 0x4b4e;  // "KN"
// The window property that holds a named control's name (a std::wstring it owns).
constexpr const wchar_t* kNameProperty = L"KestrovaAssistiveName";

// Null for a control that was not named. The property still owns the string, so the pointer must
// not be deleted or kept beyond the current message.
const std::wstring* NameOf(HWND control) { return static_cast<const std::wstring*>(GetPropW(control, kNameProperty)); }

LRESULT CALLBACK NamedControlProc(HWND control, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    // Only the low 32 bits of lParam are compared. OBJID_CLIENT is a negative number, so in a
    // 64-bit process its upper half may or may not be filled by sign extension.
    if (msg == WM_GETOBJECT && static_cast<DWORD>(lParam) == static_cast<DWORD>(OBJID_CLIENT) && NameOf(control)) {
        IAccessible* system = nullptr;
        if (SUCCEEDED(CreateStdAccessibleObject(control, OBJID_CLIENT, __uuidof(IAccessible),
                                                reinterpret_cast<void**>(&system)))) {
            // From here the wrapper owns `system`. If the allocation fails nobody has taken that
            // reference over, so it is released by hand and the control answers under its usual
            // name.
            auto* renamed = new (std::nothrow) RenamedAccessible(system, control, *NameOf(control));
            if (!renamed) {
                system->Release();
                return DefSubclassProc(control, msg, wParam, lParam);
            }
            // The answer keeps its own reference for the client, which is why ours can be released
            // right after. wParam must be handed on as it came with the message.
            const LRESULT answer = LresultFromObject(__uuidof(IAccessible), wParam, static_cast<IAccessible*>(renamed));
            renamed->Release();
            return answer;
        }
    }
    // The last message a window gets, so nothing asks for the name afterwards. The subclass goes
    // first, then the string; RemovePropW returns the stored pointer, and deleting null would do
    // no harm. The message still travels on to the control below.
    if (msg == WM_NCDESTROY) {
        RemoveWindowSubclass(control, NamedControlProc, kNamedSubclass);
        delete static_cast<std::wstring*>(RemovePropW(control, kNameProperty));
    }
    return DefSubclassProc(control, msg, wParam, lParam);
}

// UI Automation's LiveSetting property and its "polite" value, and the service that marks HWND-based
// elements with it (oleacc's dynamic annotation).
constexpr GUID kLiveSettingProperty = {0xc12bcd8e, 0x2a8e, 0x4950, {0x8a, 0xe7, 0x36, 0x25, 0x11, 0x1d, 0x58, 0xeb}};
constexpr GUID kAccPropServicesClass = {0xb5f8350b, 0x0548, 0x48b1, {0xa6, 0xee, 0x88, 0xbd, 0x00, 0xb4, 0xa5, 0xe7}};
constexpr GUID kAccPropServicesInterface = {0x6e26e776, 0x04f0, 0x495d, {0x80, 0xe4, 0x33, 0x30, 0x35, 0x2e, 0x31, 0x69}};
constexpr LONG kPolite = 1;
// EVENT_OBJECT_LIVEREGIONCHANGED, which Windows 8 brought; the build's headers stop at Windows 7.
constexpr DWORD kLiveRegionChanged = 0x8019;

}  // namespace

// The first naming has to run on the thread that created the control, since SetWindowSubclass does
// not work across threads. A failure is silent and leaves the control as it was, with the system's
// name and no event.
void NameForAssistiveTools(HWND control, const std::wstring& name) {
    if (!control) return;
    if (auto* earlier = static_cast<std::wstring*>(GetPropW(control, kNameProperty))) {
        // A control named again keeps the last name.
        *earlier = name;
    } else {
        auto* kept = new std::wstring(name);
        if (!SetPropW(control, kNameProperty, kept)) {
            delete kept;
            return;
        }
        // Without the subclass nobody would free the string at WM_NCDESTROY, so the property is
        // taken back at once.
        if (!SetWindowSubclass(control, NamedControlProc, kNamedSubclass, 0)) {
            delete static_cast<std::wstring*>(RemovePropW(control, kNameProperty));
            return;
        }
    }
    // Sent for a first name and for a changed one, so that a tool which remembered the old name
    // asks again.
    NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, control, OBJID_CLIENT, CHILDID_SELF);
}

std::wstring LabelBefore(HWND control) {
    HWND before = control ? GetWindow(control, GW_HWNDPREV) : nullptr;
    // The window is asked what it is, not judged by its class name: static controls answer
    // WM_GETDLGCODE with DLGC_STATIC.
    if (!before || !(SendMessageW(before, WM_GETDLGCODE, 0, 0) & DLGC_STATIC)) return {};
    const int length = GetWindowTextLengthW(before);
    // One place more for the terminating null that GetWindowTextW writes. The length announced
    // before may exceed what is copied, so the string is then cut to the count really written.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(before, text.data(), length + 1)));
    std::wstring label;
    // At an "&" the index moves on and the character after it is taken as it is: "Proxy &user:"
    // gives "Proxy user:", "A && B" gives "A & B", and a lone "&" at the end is dropped. Colons
    // and spaces at the end are stripped afterwards.
    for (size_t i = 0; i < text.size(); ++i) {
        // "&&" is a shown "&"; a single "&" marks the access key.
        if (text[i] == L'&' && ++i >= text.size()) break;
        label += text[i];
    }
    while (!label.empty() && (label.back() == L':' || label.back() == L' ')) label.pop_back();
    return label;
}

// The name is given first, so it holds even where the marking fails. COM must be initialized on
// this thread, or CoCreateInstance fails and the text stays named but unmarked.
void MakeAnnouncedText(HWND control, const std::wstring& name) {
    NameForAssistiveTools(control, name);
    IAccPropServices* services = nullptr;
    if (FAILED(CoCreateInstance(kAccPropServicesClass, nullptr, CLSCTX_INPROC_SERVER, kAccPropServicesInterface,
                                reinterpret_cast<void**>(&services)))) {
        return;
    }
    VARIANT polite;
    VariantInit(&polite);
    polite.vt = VT_I4;
    polite.lVal = kPolite;
    // Wine answers E_NOTIMPL; the announcements below still go out.
    services->SetHwndProp(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, kLiveSettingProperty, polite);
    services->Release();
}

// Call it once the new text is in the control, because a tool may read the text as soon as the
// event arrives. The two events serve different listeners: value changes and live regions.
void AnnounceChange(HWND control) {
    NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, control, OBJID_CLIENT, CHILDID_SELF);
    NotifyWinEvent(kLiveRegionChanged, control, OBJID_CLIENT, CHILDID_SELF);
}

}  // namespace kestrova
