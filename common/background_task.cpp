/*
 * Start gives a new thread a heap-held shared_ptr to the task; Run takes it over, calls the work,
 * swallows what it throws and posts the end message. Cancelling sets a flag and a manual-reset
 * event, which the work has to check itself, while Post tests the flag before each message.
 */
#include "background_task.h"

namespace kestrova {

namespace {

std::atomic<LPARAM> g_nextTaskId{1};

}  // namespace

CancelSignal::CancelSignal() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

void CancelSignal::Set() {
    // The flag goes first, so a thread woken by the event already finds IsSet true.
    set_ = true;
    if (event_) SetEvent(event_.get());
}

bool CancelSignal::WaitFor(DWORD ms) const {
    if (set_) return true;
    if (!event_) {
        // Without an event, a Set during the sleep is noticed only when the full time is over.
        Sleep(ms);
        return set_;
    }
    return WaitForSingleObject(event_.get(), ms) == WAIT_OBJECT_0 || set_;
}

BackgroundTask::BackgroundTask(HWND window, Work work) : window_(window), work_(std::move(work)), id_(g_nextTaskId++) {}

BackgroundTask::~BackgroundTask() = default;

std::shared_ptr<BackgroundTask> BackgroundTask::Start(HWND window, Work work) {
    std::shared_ptr<BackgroundTask> task(new BackgroundTask(window, std::move(work)));
    // The thread holds its own share of the task, so a window gone first leaves nothing dangling.
    auto* share = new std::shared_ptr<BackgroundTask>(task);
    task->thread_.reset(CreateThread(nullptr, 0, &BackgroundTask::Run, share, 0, nullptr));
    if (!task->thread_) {
        // Saved first, since freeing the share may change the last error.
        const DWORD error = GetLastError();
        delete share;
        SetLastError(error);
        return nullptr;
    }
    return task;
}

DWORD WINAPI BackgroundTask::Run(void* parameter) {
    std::unique_ptr<std::shared_ptr<BackgroundTask>> owned(static_cast<std::shared_ptr<BackgroundTask>*>(parameter));
    BackgroundTask& task = **owned;
    try {
        task.work_(task);
    } catch (...) {
        // The work reports through its own data; nothing may cross the thread's edge.
    }
    task.Post(WM_TASK_ENDED);
    return 0;
}

void BackgroundTask::Post(UINT message) const {
    if (!cancel_.IsSet()) PostMessageW(window_, message, 0, id_);
}

void BackgroundTask::Join() const {
    if (thread_) WaitForSingleObject(thread_.get(), INFINITE);
}

}  // namespace kestrova
