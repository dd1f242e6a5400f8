/*
 * Works on another process's windows purely through window messages and handles. State is read
 * with sent messages, which return an answer, while clicks and keys are posted so that a modal
 * handler cannot hold up the test. Waiting rests on one polling loop, WaitUntil, whose conditions
 * list the windows afresh on each pass. List view and tab messages that take a pointer go through
 * a block allocated inside the target process: write the request, send the message, read the
 * reply. Message box icons are told apart by comparing screen pixels with the system's icons drawn
 * off screen.
 */
#include "window_driver.h"

#include "process.h"

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace kestrova::test {

namespace {

constexpr DWORD kPollMs = 20;

// Stays 0 when the window has gone in the meantime, so a stale handle matches no started program.
DWORD WindowProcessId(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return pid;
}

// Memory inside the program under test, for the control messages that pass pointers (list views,
// tab controls): those are not carried across processes by the system.
class RemoteMemory {
public:
    // If the process cannot be opened or the allocation fails, address_ stays null. Callers must
    // therefore check ok() before they use the block.
    RemoteMemory(HWND window, size_t size)
        : process_(OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE,
                               WindowProcessId(window))),
          size_(size) {
        if (process_) address_ = VirtualAllocEx(process_.get(), nullptr, size, MEM_COMMIT, PAGE_READWRITE);
    }
    // Runs before process_ closes its handle, which the release still needs. MEM_RELEASE requires
    // size 0 and gives back the whole allocation.
    ~RemoteMemory() {
        if (address_) VirtualFreeEx(process_.get(), address_, 0, MEM_RELEASE);
    }
    // A copy would release the same remote block a second time.
    RemoteMemory(const RemoteMemory&) = delete;
    RemoteMemory& operator=(const RemoteMemory&) = delete;

    bool ok() const { return address_ != nullptr; }
    void* address() const { return address_; }
    // The pointer is valid only in the other process. It may be placed in a structure sent there,
    // but must not be dereferenced here.
    template <typename T>
    T* at(size_t offset) const {
        return reinterpret_cast<T*>(static_cast<char*>(address_) + offset);
    }
    void Write(size_t offset, const void* data, size_t bytes) {
        WriteProcessMemory(process_.get(), static_cast<char*>(address_) + offset, data, bytes, nullptr);
    }
    void Read(size_t offset, void* data, size_t bytes) const {
        ReadProcessMemory(process_.get(), static_cast<char*>(address_) + offset, data, bytes, nullptr);
    }

private:
    unique_handle process_;
    void* address_ = nullptr;
    size_t size_;
};

struct FindTopLevel {
    DWORD pid;
    std::vector<HWND> found;
};

// Returns TRUE so that the enumeration goes on to the next window; FALSE would end it at the first
// match.
BOOL CALLBACK CollectTopLevel(HWND window, LPARAM param) {
    auto* find = reinterpret_cast<FindTopLevel*>(param);
    if (WindowProcessId(window) == find->pid && IsWindowVisible(window)) find->found.push_back(window);
    return TRUE;
}

BOOL CALLBACK CollectAllTopLevel(HWND window, LPARAM param) {
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
    return TRUE;
}

// #32770 is the system's window class for dialogs, message boxes included.
bool IsDialogWindow(HWND window) { return ClassName(window) == L"#32770"; }

// Packs x into the low word and y into the high word, as mouse messages expect: (30, 12) becomes
// 0x000C001E.
LPARAM PointParam(POINT p) { return MAKELPARAM(p.x, p.y); }

// The centre of a rectangle that a control reports through a pointer (item or tab rectangle).
bool RemoteRect(HWND control, UINT msg, WPARAM index, LONG leftIn, POINT* centre) {
    RemoteMemory memory(control, sizeof(RECT));
    if (!memory.ok()) return false;
    // LVM_GETITEMRECT reads from the left field which part of the item is wanted, so the rectangle
    // must be written across before the message is sent. The reply then overwrites it.
    RECT rect{leftIn, 0, 0, 0};
    memory.Write(0, &rect, sizeof(rect));
    if (!SendMessageW(control, msg, index, reinterpret_cast<LPARAM>(memory.address()))) return false;
    memory.Read(0, &rect, sizeof(rect));
    // The result is in the control's client coordinates, which is what posted mouse messages take.
    // A rectangle from 10 to 50 across gives x = 30.
    centre->x = (rect.left + rect.right) / 2;
    centre->y = (rect.top + rect.bottom) / 2;
    return true;
}

// A 32-bit top-down bitmap selected into a memory device context, freed with the object.
class PixelBuffer {
public:
    // The bitmap's memory is directly readable and writable through pixels(); the pixel at (x, y)
    // is at index y * width + x.
    PixelBuffer(HDC compatible, int width, int height) : dc_(CreateCompatibleDC(compatible)) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = width;
        // A negative height makes row 0 the top row; a positive one would store the image bottom
        // row first.
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
        old_ = SelectObject(dc_, bitmap_);
    }
    ~PixelBuffer() {
        // A bitmap cannot be deleted while it is selected into a device context, so the old one
        // goes back in first.
        SelectObject(dc_, old_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    HDC dc() const { return dc_; }
    DWORD* pixels() const { return static_cast<DWORD*>(bits_); }

private:
    HDC dc_;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
    void* bits_ = nullptr;
};

// Screen pixels of a rectangle, 32 bits per pixel, top row first.
std::vector<DWORD> CapturePixels(HDC source, int x, int y, int width, int height) {
    PixelBuffer buffer(source, width, height);
    BitBlt(buffer.dc(), 0, 0, width, height, source, x, y, SRCCOPY);
    // GDI may batch its drawing calls. The flush makes sure the copy is finished before the
    // bitmap's memory is read directly.
    GdiFlush();
    // Copies the pixels out, because the bitmap goes away with buffer on return.
    return std::vector<DWORD>(buffer.pixels(), buffer.pixels() + width * height);
}

// How far the screen differs from the icon drawn on the dialog's background: near zero for the icon
// that is there, large for any other image.
long long IconDistance(const std::vector<DWORD>& screen, int width, int height, HICON icon, DWORD background) {
    // Expects screen to hold exactly width * height pixels, since it is compared index by index
    // with a buffer of that size.
    HDC screenDc = GetDC(nullptr);
    long long distance = 0;
    {
        PixelBuffer buffer(screenDc, width, height);
        // Icons have transparent parts, so the background is filled in first; otherwise those
        // parts would count as differences from the dialog's colour.
        std::fill(buffer.pixels(), buffer.pixels() + screen.size(), background);
        DrawIconEx(buffer.dc(), 0, 0, icon, width, height, 0, nullptr, DI_NORMAL);
        GdiFlush();
        const DWORD* drawn = buffer.pixels();
        for (size_t i = 0; i < screen.size(); ++i) {
            // Shifts 0, 8 and 16 compare blue, green and red; the top byte carries no colour and
            // is left out. For 0x00102030 against 0x00102233 the differences are 3, 2 and 0, which
            // adds 5.
            for (int shift = 0; shift < 24; shift += 8) {
                distance += std::abs(static_cast<int>((screen[i] >> shift) & 0xFF) -
                                     static_cast<int>((drawn[i] >> shift) & 0xFF));
            }
        }
    }
    ReleaseDC(nullptr, screenDc);
    return distance;
}

// Looks at direct children only. The style's type bits are masked out first, as a static control's
// other style bits may be set as well.
HWND IconControl(HWND box) {
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (ClassName(child) == L"Static" && (GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
            return child;
        }
    }
    return nullptr;
}

// Gives None when there is no visible icon control, and Unknown when there is one but no candidate
// stands out before the time limit. The pixels come from the screen itself, so the box has to be
// uncovered while this runs.
BoxIcon RecogniseIcon(HWND box) {
    HWND control = IconControl(box);
    if (!control || !IsWindowVisible(control)) return BoxIcon::None;
    RECT rect;
    GetWindowRect(control, &rect);
    // Takes the smaller of the system icon size and the control's size, so that the capture does
    // not reach past the control.
    int width = std::min<int>(GetSystemMetrics(SM_CXICON), rect.right - rect.left);
    int height = std::min<int>(GetSystemMetrics(SM_CYICON), rect.bottom - rect.top);
    if (width <= 0 || height <= 0) return BoxIcon::None;

    const struct {
        BoxIcon kind;
        LPCWSTR id;
    } candidates[] = {{BoxIcon::Stop, IDI_HAND},
                      {BoxIcon::Warning, IDI_EXCLAMATION},
                      {BoxIcon::Information, IDI_ASTERISK},
                      {BoxIcon::Question, IDI_QUESTION}};
    // The box may not have painted yet when it first shows: look again for a moment. The icon on
    // the screen is the candidate nearest to it, and clearly nearer than any other.
    BoxIcon best = BoxIcon::Unknown;
    WaitUntil(
        [&] {
            HDC screenDc = GetDC(nullptr);
            std::vector<DWORD> screen = CapturePixels(screenDc, rect.left, rect.top, width, height);
            // The dialog's own background, just left of the icon.
            DWORD background = CapturePixels(screenDc, rect.left - 2, rect.top + height / 2, 1, 1)[0];
            ReleaseDC(nullptr, screenDc);
            // -1 means that no distance has been recorded yet; real distances are 0 or more.
            long long bestDistance = -1, secondDistance = -1;
            BoxIcon nearest = BoxIcon::Unknown;
            for (const auto& candidate : candidates) {
                long long distance = IconDistance(screen, width, height, LoadIconW(nullptr, candidate.id), background);
                // A new nearest candidate pushes the former one down to second place. With
                // distances 900, 100, 500 and 700, the pair runs 900 and none, 100 and 900, then
                // 100 and 500, and stays there.
                if (bestDistance < 0 || distance < bestDistance) {
                    secondDistance = bestDistance;
                    bestDistance = distance;
                    nearest = candidate.kind;
                } else if (secondDistance < 0 || distance < secondDistance) {
                    secondDistance = distance;
                }
            }
            // The nearest must be over four times closer than the runner-up. Distances 100 and 500
            // pass (400 < 500), while 100 and 400 do not, and neither does a tie. A box not yet
            // painted tends to fail here and is looked at again.
            best = bestDistance * 4 < secondDistance ? nearest : BoxIcon::Unknown;
            return best != BoxIcon::Unknown;
        },
        3000);
    return best;
}

// Builds the key data a real press would carry: repeat count 1 in the low word and the scan code
// from bit 16. Bits 30 and 31 mark the release. For Enter, with scan code 0x1C, the low 32 bits
// are 0x001C0001 going down and 0xC01C0001 coming up.
void PostKey(HWND target, UINT virtualKey) {
    UINT scan = MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC);
    LPARAM down = 1 | (static_cast<LPARAM>(scan) << 16);
    LPARAM up = down | (1LL << 30) | (1LL << 31);
    PostMessageW(target, WM_KEYDOWN, virtualKey, down);
    wchar_t ch = 0;
    switch (virtualKey) {
    case VK_RETURN: ch = L'\r'; break;
    case VK_ESCAPE: ch = 0x1B; break;
    case VK_SPACE: ch = L' '; break;
    case VK_TAB: ch = L'\t'; break;
    case VK_BACK: ch = L'\b'; break;
    // Keys without a character, such as VK_END, get only the down and up messages.
    default: break;
    }
    if (ch) PostMessageW(target, WM_CHAR, ch, down);
    PostMessageW(target, WM_KEYUP, virtualKey, up);
}

}  // namespace

// The condition is tested before the clock, so it runs at least once even with a limit of 0, and
// once more after the last sleep. The limit does not interrupt a condition that is itself slow, so
// the total wait can run over.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
    ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        if (condition()) return true;
        if (GetTickCount64() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

// --- DrivenProgram ---

DrivenProgram DrivenProgram::Start(const std::wstring& exe, const std::wstring& args) {
    DrivenProgram program;
    // The quotes keep a path with spaces together as the first argument.
    std::wstring line = L"\"" + exe + L"\"";
    if (!args.empty()) line += L" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    // On failure the object is returned without a process: Started() and Running() are false, and
    // the waits for exit fail at once.
    if (CreateTestProcess(exe, line, false, si, pi)) {
        // Only the process handle is kept, for waiting and for the exit code; the thread handle
        // would otherwise leak.
        CloseHandle(pi.hThread);
        program.process_.reset(pi.hProcess);
        program.pid_ = pi.dwProcessId;
        // Ready for input once its first message loop runs (or it has ended already).
        WaitForInputIdle(pi.hProcess, kWaitMs);
    }
    return program;
}

DrivenProgram::~DrivenProgram() {
    if (process_ && Running()) Kill();
}

std::vector<HWND> DrivenProgram::TopLevelWindows() const {
    FindTopLevel find{pid_, {}};
    // EnumWindows returns only after the last callback, so passing the address of a local is fine.
    EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&find));
    return find.found;
}

// Returns the first match in enumeration order, or nullptr once the time is up. Windows of other
// classes are passed over even if their caption matches.
HWND DrivenProgram::WaitForDialog(const std::wstring& caption, DWORD timeoutMs) const {
    HWND result = nullptr;
    WaitUntil(
        [&] {
            for (HWND window : TopLevelWindows()) {
                if (IsDialogWindow(window) && (caption.empty() || WindowText(window) == caption)) {
                    result = window;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return result;
}

bool DrivenProgram::WaitForExit(DWORD timeoutMs) const {
    return process_ && WaitForSingleObject(process_.get(), timeoutMs) == WAIT_OBJECT_0;
}

// A wait of 0 only asks for the state. It is false both after the program has ended and when it
// did not start.
bool DrivenProgram::Running() const { return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }

// STILL_ACTIVE (259) comes back while the program runs and also when there is no process, so wait
// for the exit before relying on the value.
DWORD DrivenProgram::ExitCode() const {
    DWORD code = STILL_ACTIVE;
    if (process_) GetExitCodeProcess(process_.get(), &code);
    return code;
}

void DrivenProgram::Kill() {
    if (!process_) return;
    // Termination is only requested here and completes later, hence the wait. A program ended this
    // way reports exit code 1.
    TerminateProcess(process_.get(), 1);
    WaitForSingleObject(process_.get(), kWaitMs);
}

// --- finding windows ---

HWND WaitForPopup(HWND owner, DWORD timeoutMs) { return WaitForPopup(owner, L"", timeoutMs); }

HWND WaitForPopup(HWND owner, const std::wstring& caption, DWORD timeoutMs) {
    HWND result = nullptr;
    WaitUntil(
        [&] {
            std::vector<HWND> all;
            EnumWindows(CollectAllTopLevel, reinterpret_cast<LPARAM>(&all));
            for (HWND window : all) {
                // The enabled test passes over a dialog that is itself blocked by a modal box of
                // its own. The owner test stands in for a process check, so the search covers all
                // top-level windows.
                if (GetWindow(window, GW_OWNER) == owner && IsWindowVisible(window) && IsWindowEnabled(window) &&
                    IsDialogWindow(window) && (caption.empty() || WindowText(window) == caption)) {
                    result = window;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return result;
}

bool WaitForWindowGone(HWND window, DWORD timeoutMs) {
    return WaitUntil([&] { return !IsWindow(window); }, timeoutMs);
}

namespace {
struct FindById {
    int id;
    HWND visible = nullptr;
    HWND any = nullptr;
};
// Keeps the first match and the first visible match apart, and goes on to the end. If a hidden
// page and a later visible page both have a control 1001, any is the first, visible the second,
// and FindControl returns the second.
BOOL CALLBACK MatchId(HWND window, LPARAM param) {
    auto* find = reinterpret_cast<FindById*>(param);
    if (GetDlgCtrlID(window) == find->id) {
        if (!find->any) find->any = window;
        if (!find->visible && IsWindowVisible(window)) find->visible = window;
    }
    return TRUE;
}
}  // namespace

HWND FindControl(HWND root, int id) {
    // EnumChildWindows walks all descendants, so controls on pages are found too.
    FindById find{id};
    EnumChildWindows(root, MatchId, reinterpret_cast<LPARAM>(&find));
    return find.visible ? find.visible : find.any;
}

void SelectComboItem(HWND combo, int index) {
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    // CB_SETCURSEL does not notify the parent, so the message a user's choice would cause is
    // posted by hand, with the control id in the low word and the notification code in the high
    // word.
    PostMessageW(GetParent(combo), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(combo));
}

std::wstring WindowText(HWND window) {
    if (!window) return {};
    // WM_GETTEXT is carried across processes; GetWindowText would not ask another process's control.
    LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    // The reported length leaves out the terminating null, so the buffer needs room beyond it. The
    // string is then built from the count WM_GETTEXT returns, not from the earlier length.
    std::vector<wchar_t> buffer(static_cast<size_t>(length) + 2);
    LRESULT got = SendMessageW(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
    return std::wstring(buffer.data(), static_cast<size_t>(got));
}

// Compares the whole text, case included, and does not look below the direct children.
HWND FindChildWithText(HWND parent, const std::wstring& text) {
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (WindowText(child) == text) return child;
    }
    return nullptr;
}

std::wstring ClassName(HWND window) {
    // Filled with zeros, so a failed call gives an empty name. Window class names are at most 256
    // characters long.
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

void SetText(HWND control, const std::wstring& text) {
    SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// The indeterminate state of a three-state box counts as not checked.
bool IsChecked(HWND button) { return SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED; }

// Sends no click when the state is already right. Otherwise it tries up to three times, waiting up
// to 2 seconds after each click because clicks are posted. It returns without a result, so a test
// should confirm with IsChecked; a radio button, for one, is not cleared by clicking it.
void SetChecked(HWND button, bool checked) {
    for (int i = 0; i < 3 && IsChecked(button) != checked; ++i) {
        Click(button);
        WaitUntil([&] { return IsChecked(button) == checked; }, 2000);
    }
}

void Click(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

bool IsEnabled(HWND window) { return IsWindowEnabled(window) != FALSE; }
bool IsVisible(HWND window) { return IsWindowVisible(window) != FALSE; }

// --- list views ---

int ListItemCount(HWND list) { return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }

std::wstring ListItemText(HWND list, int item, int subItem) {
    constexpr size_t kChars = 1024;
    // One remote block holds both parts: the LVITEMW at offset 0 and the text buffer right behind
    // it. The structure contains pointers, so the test and the program must have the same pointer
    // size.
    RemoteMemory memory(list, sizeof(LVITEMW) + kChars * sizeof(wchar_t));
    if (!memory.ok()) return {};
    LVITEMW lv{};
    lv.iSubItem = subItem;
    // The list view writes the text from inside its own process, so this must be an address there
    // and not one in the test.
    lv.pszText = memory.at<wchar_t>(sizeof(LVITEMW));
    lv.cchTextMax = kChars;
    memory.Write(0, &lv, sizeof(lv));
    LRESULT length = SendMessageW(list, LVM_GETITEMTEXTW, item, reinterpret_cast<LPARAM>(memory.address()));
    std::vector<wchar_t> text(kChars);
    memory.Read(sizeof(LVITEMW), text.data(), kChars * sizeof(wchar_t));
    // Clamps the returned length to 0 to 1024, so the string cannot be built from beyond the local
    // buffer.
    return std::wstring(text.data(), static_cast<size_t>(std::max<LRESULT>(0, std::min<LRESULT>(length, kChars))));
}

int SelectedListItem(HWND list) {
    // Starting at -1 searches from before the first item, so item 0 is included. With several
    // items selected, the lowest index is returned.
    return static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void SelectListItem(HWND list, int item) {
    RemoteMemory memory(list, sizeof(LVITEMW));
    if (!memory.ok()) return;
    LVITEMW lv{};
    lv.mask = LVIF_STATE;
    // Only the bits in the mask change; others, such as a check box's state image, are left alone.
    // In a list that allows several selections, the items already selected stay so.
    lv.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    lv.state = LVIS_SELECTED | LVIS_FOCUSED;
    memory.Write(0, &lv, sizeof(lv));
    SendMessageW(list, LVM_SETITEMSTATE, item, reinterpret_cast<LPARAM>(memory.address()));
}

namespace {
bool ListItemCentre(HWND list, int item, POINT* centre) {
    // Aims at the label, not the icon or the whole row.
    return RemoteRect(list, LVM_GETITEMRECT, item, LVIR_LABEL, centre);
}
}  // namespace

void ClickListItem(HWND list, int item) {
    POINT p;
    if (!ListItemCentre(list, item, &p)) return;
    // On a button press a list view runs its own loop until the release or a drag. Posting both
    // lets that loop find the release in the queue, whereas a sent press could hold up the test.
    PostMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, PointParam(p));
    PostMessageW(list, WM_LBUTTONUP, 0, PointParam(p));
}

void DoubleClickListItem(HWND list, int item) {
    POINT p;
    if (!ListItemCentre(list, item, &p)) return;
    PostMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, PointParam(p));
    PostMessageW(list, WM_LBUTTONUP, 0, PointParam(p));
    // The system makes double clicks out of real mouse input, not out of two posted presses, so
    // the second press is posted as WM_LBUTTONDBLCLK in the order a window would see it.
    PostMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, PointParam(p));
    PostMessageW(list, WM_LBUTTONUP, 0, PointParam(p));
}

// --- tab controls ---

int TabCount(HWND tab) { return static_cast<int>(SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0)); }
int CurrentTab(HWND tab) { return static_cast<int>(SendMessageW(tab, TCM_GETCURSEL, 0, 0)); }

void SelectTab(HWND tab, int index) {
    POINT p;
    // A mouse click is used because TCM_SETCURSEL would switch the tab without notifying the
    // parent. An index with no tab makes the message fail, and nothing is clicked.
    if (!RemoteRect(tab, TCM_GETITEMRECT, index, 0, &p)) return;
    PostMessageW(tab, WM_LBUTTONDOWN, MK_LBUTTON, PointParam(p));
    PostMessageW(tab, WM_LBUTTONUP, 0, PointParam(p));
}

// --- keyboard ---

HWND FocusedControl(HWND window) {
    GUITHREADINFO info{};
    // GetGUIThreadInfo fails unless the size is set. It is used because GetFocus only knows the
    // calling thread's own focus.
    info.cbSize = sizeof(info);
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
    return info.hwndFocus;
}

void PressKey(HWND dialog, UINT virtualKey) {
    HWND focus = FocusedControl(dialog);
    PostKey(focus ? focus : dialog, virtualKey);
}

void ChooseLastSystemMenuItem(HWND dialog) {
    // Alt+Space: the system menu opens and the menu's own loop reads the keys that follow.
    PostMessageW(dialog, WM_SYSCOMMAND, SC_KEYMENU, L' ');
    // #32768 is the class of menu windows. Keys that arrived before the menu is up would go to the
    // dialog, where Enter could press its default button.
    WaitUntil(
        [&] {
            std::vector<HWND> all;
            EnumWindows(CollectAllTopLevel, reinterpret_cast<LPARAM>(&all));
            return std::any_of(all.begin(), all.end(), [&](HWND w) {
                return ClassName(w) == L"#32768" && IsWindowVisible(w) &&
                       WindowProcessId(w) == WindowProcessId(dialog);
            });
        },
        5000);
    // End moves to the last item and Enter chooses it.
    PostKey(dialog, VK_END);
    PostKey(dialog, VK_RETURN);
}

void CloseFromTitleBar(HWND dialog) { PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); }

// --- message boxes ---

const char* BoxIconName(BoxIcon icon) {
    switch (icon) {
    case BoxIcon::None: return "none";
    case BoxIcon::Stop: return "stop";
    case BoxIcon::Warning: return "warning";
    case BoxIcon::Information: return "information";
    case BoxIcon::Question: return "question";
    // Unknown shares the return below with values outside the enumeration. Without a default case,
    // compilers can warn when a new icon kind is not handled here.
    case BoxIcon::Unknown: break;
    }
    return "unknown";
}

MessageBoxContent ReadMessageBox(HWND box) {
    MessageBoxContent content;
    content.caption = WindowText(box);
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        std::wstring cls = ClassName(child);
        if (cls == L"Static" && (GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) {
            std::wstring text = WindowText(child);
            // If a box has several non-empty text controls, the last one in window order wins.
            if (!text.empty()) content.text = text;
        } else if (cls == L"Button" && IsWindowVisible(child)) {
            content.buttons.push_back(GetDlgCtrlID(child));
        }
    }
    // May take up to 3 seconds if the icon is not recognised, as it is looked at repeatedly.
    content.icon = RecogniseIcon(box);
    return content;
}

void AnswerDialog(HWND box, int buttonId) {
    HWND button = GetDlgItem(box, buttonId);
    if (button) {
        Click(button);
    } else {
        // With no such button the command goes straight to the dialog, as Esc would send IDCANCEL
        // to a dialog that has no Cancel button.
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(buttonId, BN_CLICKED), 0);
    }
}

namespace {

BOOL CALLBACK CollectText(HWND child, LPARAM param) {
    auto& out = *reinterpret_cast<std::vector<std::wstring>*>(param);
    out.push_back(WindowText(child));
    if (ClassName(child) == L"ComboBox") {
        const LRESULT count = SendMessageW(child, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            // A failed length query returns -1, which still leaves a buffer of one character. The
            // entry is then skipped below unless the text call returns a positive length.
            std::vector<wchar_t> item(static_cast<size_t>(SendMessageW(child, CB_GETLBTEXTLEN, i, 0)) + 2);
            const LRESULT got = SendMessageW(child, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()));
            if (got > 0) out.emplace_back(item.data(), static_cast<size_t>(got));
        }
    }
    return TRUE;
}

}  // namespace

// Top-level windows must be visible to count, but their descendants are read whether visible or
// not, so text on a hidden page is included. A combo box's current text can appear twice, once as
// its window text and once as an entry.
std::vector<std::wstring> EveryText(const DrivenProgram& program) {
    std::vector<std::wstring> texts;
    for (HWND top : program.TopLevelWindows()) {
        texts.push_back(WindowText(top));
        EnumChildWindows(top, CollectText, reinterpret_cast<LPARAM>(&texts));
    }
    return texts;
}

}  // namespace kestrova::test
