/*
 * Passes jobs from a giving thread to one serving thread through a bounded queue, under a single
 * mutex. The server sleeps on toServer until there is a job or a close; the giver sleeps on
 * toGiver until there is room, nothing left to do, or a failure. A job's exception is kept as a
 * pointer and thrown again in the giver's next call. The platform types offer the same few calls,
 * so the code after them needs no platform branches.
 */
#include "job_thread.h"

#include <deque>
#include <mutex>

#if defined(_WIN32)
// The 32-bit Windows runtime here has no std::thread: its threads, locks
// and condition variables are the system's own.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <process.h>
#include <system_error>
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <thread>
#endif

namespace vt {
namespace {

using Entry = void (*)(void*);

#if defined(_WIN32)
// Its lock() and unlock() are what std::unique_lock and std::lock_guard ask for. An SRW lock is
// not recursive: a thread that locks it twice hangs.
class Mutex {
public:
    void lock() { AcquireSRWLockExclusive(&lock_); }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }
    SRWLOCK* native() { return &lock_; }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

class Condition {
public:
    template <typename Until>
    void wait(std::unique_lock<Mutex>& held, Until until)
    {
        // The sleep gives up the lock and takes it back before returning. It may also return
        // without a wake, so the predicate is tested again each time. The final 0 says the lock is
        // held exclusively, as lock() takes it.
        while (!until())
            SleepConditionVariableSRW(&condition_, held.mutex()->native(), INFINITE, 0);
    }
    void wake() { WakeAllConditionVariable(&condition_); }

private:
    CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};

class Thread {
public:
    void start(Entry entry, void* arg)
    {
        // Both are stored before the thread is made, because Run reads them through `this` at
        // once. The object must stay at its address meanwhile.
        entry_ = entry;
        arg_ = arg;
        handle_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &Run, this, 0, nullptr));
        if (!handle_)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    void join()
    {
        WaitForSingleObject(handle_, INFINITE);
        CloseHandle(handle_);
    }

private:
    static unsigned __stdcall Run(void* self)
    {
        const Thread& t = *static_cast<Thread*>(self);
        t.entry_(t.arg_);
        return 0;
    }
    Entry entry_ = nullptr;
    void* arg_ = nullptr;
    HANDLE handle_ = nullptr;
};
#else
using Mutex = std::mutex;

class Condition {
public:
    template <typename Until>
    void wait(std::unique_lock<Mutex>& held, Until until)
    {
        condition_.wait(held, until);
    }
    void wake() { condition_.notify_all(); }

private:
    std::condition_variable condition_;
};

class Thread {
public:
    void start(Entry entry, void* arg)
    {
        // The new thread inherits the mask in force when it is made.
        sigset_t blocked, before;
        sigfillset(&blocked);
        // A fault raised while its signal is blocked has no defined outcome under POSIX, so these
        // are left open.
        for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP})
            sigdelset(&blocked, fault);
        pthread_sigmask(SIG_BLOCK, &blocked, &before);
        // Puts the caller's mask back even when std::thread throws; otherwise the giver would stay
        // deaf to Ctrl-C.
        struct Restore {
            sigset_t* mask;
            ~Restore() { pthread_sigmask(SIG_SETMASK, mask, nullptr); }
        } restore{&before};
        thread_ = std::thread(entry, arg);
    }
    void join() { thread_.join(); }

private:
    std::thread thread_;
};
#endif

}  // namespace

struct JobThread::State {
    Mutex mutex;
    Condition toServer, toGiver;
    std::deque<std::unique_ptr<Job>> queue;
    std::size_t depth = 1;
    bool busy = false;  // a job taken off the queue has not ended
    bool closing = false;
    std::exception_ptr failure;
    Thread thread;

    // The jobs given after a failure are dropped, up to the moment the
    // giver hears of it.
    void rethrowFailure()
    {
        if (!failure)
            return;
        // The caller holds the mutex. Taking the failure out reports it once, and the thread then
        // serves new jobs again.
        queue.clear();
        std::rethrow_exception(std::exchange(failure, nullptr));
    }
};

JobThread::JobThread(std::size_t depth) : state_(std::make_unique<State>())
{
    // With a depth of 0 giveJob() would wait for room that never comes.
    state_->depth = depth ? depth : 1;
    state_->thread.start([](void* self) { static_cast<JobThread*>(self)->serve(); }, this);
}

JobThread::~JobThread()
{
    {
        std::lock_guard<Mutex> held(state_->mutex);
        state_->closing = true;
        state_->queue.clear();
    }
    state_->toServer.wake();
    // serve() uses State until it returns, so the join must come before State is destroyed.
    state_->thread.join();
}

void JobThread::giveJob(std::unique_ptr<Job> job)
{
    State& s = *state_;
    {
        std::unique_lock<Mutex> held(s.mutex);
        // The running job has left the queue, so with depth 1 one job runs while another waits.
        // After a failure the throw comes before the push, so this job is dropped too.
        s.toGiver.wait(held, [&s] { return s.queue.size() < s.depth || s.failure; });
        s.rethrowFailure();
        s.queue.push_back(std::move(job));
    }
    s.toServer.wake();
}

void JobThread::wait()
{
    State& s = *state_;
    std::unique_lock<Mutex> held(s.mutex);
    s.toGiver.wait(held, [&s] { return (s.queue.empty() && !s.busy) || s.failure; });
    s.rethrowFailure();
}

std::size_t JobThread::left()
{
    State& s = *state_;
    std::lock_guard<Mutex> held(s.mutex);
    s.rethrowFailure();
    return s.queue.size() + (s.busy ? 1 : 0);
}

void JobThread::serve()
{
    State& s = *state_;
    for (;;) {
        std::unique_ptr<Job> job;
        {
            std::unique_lock<Mutex> held(s.mutex);
            s.toServer.wait(held, [&s] { return s.closing || !s.queue.empty(); });
            if (s.closing)
                return;
            job = std::move(s.queue.front());
            s.queue.pop_front();
            // After a failure the giver hears of it; what follows is not run.
            s.busy = !s.failure;
        }
        s.toGiver.wake();  // room in the queue
        if (!s.busy)
            continue;
        std::exception_ptr failure;
        // An exception leaving the thread's function would end the process.
        try {
            job->run();
        } catch (...) {
            failure = std::current_exception();
        }
        job.reset();  // what it held goes before the giver hears it ended
        {
            std::lock_guard<Mutex> held(s.mutex);
            s.busy = false;
            if (failure && !s.failure)
                s.failure = std::move(failure);  // the giver holds the last of it
        }
        s.toGiver.wake();
    }
}

}  // namespace vt
