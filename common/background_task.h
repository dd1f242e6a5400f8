// Work run off a window's thread: started, cancelled, and its end posted back to the window. The
// worker never touches the window but by posting, and never after the window let go of the task.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>

#include "handles.h"

namespace kestrova {

// A request to stop, which a worker can test, wait on with a time limit, or hand to a wait on
// other objects (its event).
class CancelSignal {
public:
    CancelSignal();
    CancelSignal(const CancelSignal&) = delete;
    CancelSignal& operator=(const CancelSignal&) = delete;

    void Set();
    bool IsSet() const { return set_; }
    // Waits up to ms; true when the signal is set by then (at once when it already is).
    bool WaitFor(DWORD ms) const;
    // Signalled once Set is called; may be null when the system had no event to give.
    HANDLE Event() const { return event_.get(); }

private:
    std::atomic<bool> set_{false};
    unique_handle event_;
};

// The messages a task posts to its window; lParam is the task's id.
inline constexpr UINT WM_TASK_PROGRESS = WM_APP + 1;
inline constexpr UINT WM_TASK_ENDED = WM_APP + 2;

class BackgroundTask {
public:
    using Work = std::function<void(BackgroundTask& task)>;

    // Runs work on a thread of its own, then posts WM_TASK_ENDED to window unless the task was
    // cancelled. Null when the thread could not be started (GetLastError tells why).
    static std::shared_ptr<BackgroundTask> Start(HWND window, Work work);

    ~BackgroundTask();

    LPARAM Id() const { return id_; }
    // The window lets go: the work is asked to stop, and nothing more is posted.
    void Cancel() { cancel_.Set(); }
    const CancelSignal& Cancelled() const { return cancel_; }
    // From the work: tells the window that there is news (WM_TASK_PROGRESS), unless cancelled.
    void PostProgress() const { Post(WM_TASK_PROGRESS); }
    // From the window, after WM_TASK_ENDED: waits for the thread, which posted as its last act.
    void Join() const;

private:
    BackgroundTask(HWND window, Work work);
    static DWORD WINAPI Run(void* parameter);
    void Post(UINT message) const;

    HWND window_;
    Work work_;
    LPARAM id_;
    CancelSignal cancel_;
    unique_handle thread_;
};

}  // namespace kestrova
