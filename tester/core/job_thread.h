// Jobs run one after another, in the order given, on a thread of their
// own.  At most `depth` wait to run: give() waits for room, so what is
// queued stays bounded however far the giver runs ahead.  An exception a
// job throws comes back to the giver, from the next give() or wait(); the
// jobs given until then are dropped.
//
// Under POSIX the thread blocks the signals sent to the process (Ctrl-C,
// SIGTERM), so that they reach the thread that asks for them and never
// interrupt a write of this one; faults stay its own.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <utility>

namespace vt {

class JobThread {
public:
    explicit JobThread(std::size_t depth);
    // Jobs that have not begun are dropped; the one running ends first.
    ~JobThread();
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    template <typename Fn>
    void give(Fn&& fn)
    {
        giveJob(std::make_unique<Of<std::decay_t<Fn>>>(std::forward<Fn>(fn)));
    }
    // Returns once every job given has run.
    void wait();
    // How many of the jobs given have yet to end, without waiting: as they
    // run in order, every job given before those has run.  A failure comes
    // back from here as from wait().
    std::size_t left();

private:
    struct Job {
        virtual ~Job() = default;
        virtual void run() = 0;
    };
    template <typename Fn>
    struct Of final : Job {
        explicit Of(Fn&& f) : fn(std::move(f)) {}
        explicit Of(const Fn& f) : fn(f) {}
        void run() override { fn(); }
        Fn fn;
    };
    void giveJob(std::unique_ptr<Job> job);
    void serve();

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vt
