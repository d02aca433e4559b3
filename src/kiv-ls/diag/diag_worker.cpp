// The diagnostics worker's thread: jobs in, passes out when their deadlines come.

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <thread>

#include <fmt/format.h>
#include <tbb/task_arena.h>

#include "kiv-ls/diag/diag.hpp"
#include "kiv-ls/lsp/timing.hpp"
#include "kiv-ls/memory.hpp"

namespace kiv_ls::diag {

void Debounce::on_job(const Job& job, time_point now) {
    if (std::holds_alternative<job::All>(job)) {
        full_at_ = now;
        return;
    }
    if (const auto* saved = std::get_if<job::Saved>(&job)) {
        pending_[saved->path] = true;
        // Counted from the save, not from when a busy worker came to it.
        if (saved->at) now = std::min(now, *saved->at);
    } else {
        pending_.try_emplace(std::get<job::Changed>(job).path, false);
    }
    // A burst of saves is checked once after its last save, everything 2 s after that.
    batch_at_ = now + BATCH_DELAY;
    full_at_ = now + FULL_DELAY;
}

std::optional<Debounce::time_point> Debounce::next() const {
    if (batch_at_ && full_at_) return std::min(*batch_at_, *full_at_);
    return batch_at_ ? batch_at_ : full_at_;
}

Debounce::Due Debounce::take_due(time_point now) {
    Due due;
    if (batch_at_ && *batch_at_ <= now) {
        due.batch.emplace();
        for (auto& [path, saved] : pending_) {
            due.batch->push_back(path);
            if (!saved) due.unsaved.insert(path);
        }
        pending_.clear();
        batch_at_.reset();
    }
    if (full_at_ && *full_at_ <= now) {
        due.full = true;
        full_at_.reset();
    }
    return due;
}

void serve(ide_core::Channel<Job>& jobs, const std::atomic<bool>& ended,
           const ide_core::Clock& clock, const Pass& pass, const Ahead& ahead, const Later& later) {
    Debounce debounce;
    // What `ahead.read` read is of the disk after the last job.
    bool read = false;
    // Whether a pass may have left slices for `later`.
    bool left = false;
    for (;;) {
        const bool slice = left && later && !debounce.batch_waits();
        std::optional<Job> job;
        if (slice)
            job = jobs.receive_until(clock, clock.now()); // a look: the slice waits for nothing
        else if (auto deadline = debounce.next())
            job = jobs.receive_until(clock, *deadline);
        else
            job = jobs.receive();
        // Whatever is pending dies with the handle.
        if (ended.load()) return;
        if (job) {
            debounce.on_job(*job, clock.now());
            if (std::exchange(read, false) && ahead.outdated) ahead.outdated();
        }
        Debounce::Due due = debounce.take_due(clock.now());
        // A pass takes what was read, or reads again.
        if (due.batch || due.full) read = false;
        if (due.batch) pass(due.batch, due.unsaved);
        if (due.full) pass(std::nullopt, {});
        if (due.batch || due.full) left = true;
        // A burst of jobs is taken whole before anything is read for it.
        if (ahead.read && !read && debounce.batch_waits() && jobs.empty()) {
            ahead.read();
            read = true;
        }
        if (slice && !job && !due.batch && !due.full) left = later();
    }
}

namespace {

// What is read ahead of the model is read again by the first pass when it cannot be.
void read_ahead_or_not(const Setup& setup, Kept& kept) {
    try {
        read_ahead(setup, kept);
    } catch (...) {
        kept.corpus.reset();
        kept.corpus_ahead = false;
        kept.dialect_ahead.reset();
    }
}

} // namespace

// Ends the worker when the last copy of the spawned handle goes: the flag, then a job to
// wake it wherever it waits.
struct DiagWorker::Life {
    explicit Life(std::shared_ptr<ide_core::Channel<Job>> jobs_) : jobs(std::move(jobs_)) {}
    Life(const Life&) = delete;
    Life& operator=(const Life&) = delete;

    std::shared_ptr<ide_core::Channel<Job>> jobs;
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
    ~Life() {
        ended->store(true);
        (void)jobs->send(job::All{});
    }
};

DiagWorker DiagWorker::spawn(Setup setup, std::shared_ptr<ide_kiv_model::KivModel> model,
                             const ide_core::Clock& clock) {
    std::promise<Handed> given;
    given.set_value(Handed{std::move(model), nullptr});
    return start(std::move(setup), given.get_future().share(), false, clock);
}

DiagWorker DiagWorker::spawn(Setup setup, ModelFuture model, const ide_core::Clock& clock) {
    return start(std::move(setup), std::move(model), true, clock);
}

DiagWorker DiagWorker::start(Setup setup, ModelFuture model, bool ahead,
                             const ide_core::Clock& clock) {
    auto jobs = std::make_shared<ide_core::Channel<Job>>();
    DiagWorker handle(jobs);
    handle.clock_ = &clock;
    handle.life_ = std::make_shared<Life>(jobs);
    auto ended = handle.life_->ended;
    std::promise<void> finished;
    handle.finished_ = finished.get_future().share();
    auto body = [jobs, ended, ahead, &clock, setup = std::move(setup), model = std::move(model),
                 finished = std::move(finished)]() mutable {
        Kept kept;
        try {
            if (ahead && !ended->load()) {
                // Beside the model's build, on the cores it leaves idle: the rules wait for
                // its parses, but reading and decoding the files need nothing of it.
                tbb::task_arena low(tbb::task_arena::automatic, 1, tbb::task_arena::priority::low);
                low.execute([&] { read_ahead_or_not(setup, kept); });
            }
            try {
                const Handed& handed = model.get();
                kept.model = handed.model;
                kept.parses = handed.parses;
                // The parses die with the first pass, not with the future.
                model = {};
            } catch (const std::future_error&) {
                // The loader gave up; the first pass builds the model.
            }
            const Ahead ahead{[&] {
                                  // What the last full check published from goes before
                                  // the batch reads, within its delay.
                                  kept.left_over.reset();
                                  // A read that fails is done again by the pass, which reports.
                                  try {
                                      read_for_batch(setup, kept);
                                  } catch (...) {
                                      kept.corpus.reset();
                                      kept.batch_ahead = false;
                                  }
                              },
                              [&] { kept.batch_ahead = false; }};
            // What a full check leaves for the idle turns after it, in order: each says
            // whether it has more slices.
            std::deque<std::function<bool()>> after_check;
            auto pass = [&](const Files& files, const std::set<std::string>& unsaved) {
                // Never held beside another pass's reads.
                kept.left_over.reset();
                run(setup, files, kept, unsaved);
                if (files) return;
                after_check.clear();
                after_check.emplace_back([&] {
                    kept.left_over.reset();
                    return false;
                });
                // Files written just before the check read them are read again, one a slice,
                // so that the next save's walk proves them unchanged instead of reading them.
                after_check.emplace_back([&] { return kept.previous.recheck_next(); });
                // A full check leaves much freed memory behind; give it back.
                after_check.emplace_back([&] {
                    const auto began = std::chrono::steady_clock::now();
                    ::malloc_trim(0);
                    if (setup.timing)
                        fmt::print(stderr, "kiv-ls: memory handed back after the check in {}\n",
                                   timing::format_duration(
                                       std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           std::chrono::steady_clock::now() - began)));
                    return false;
                });
                if (!setup.timing) return;
                after_check.emplace_back([&] {
                    fmt::print(
                        stderr, "{}",
                        memory::line("after the check of everything", {{kept.model.get()},
                                                                       kept.corpus.get(),
                                                                       &kept.previous,
                                                                       setup.findings.get()}));
                    return false;
                });
            };
            auto later = [&] {
                if (after_check.empty()) return false;
                if (!after_check.front()()) after_check.pop_front();
                return !after_check.empty();
            };
            serve(*jobs, *ended, clock, pass, ahead, later);
        } catch (const std::exception& e) {
            fmt::print(stderr, "kiv-ls: the diagnostics worker stopped: {}\n", e.what());
        } catch (...) {
            fmt::print(stderr, "kiv-ls: the diagnostics worker stopped\n");
        }
        // Later sends fail instead of piling up.
        jobs->close();
        finished.set_value();
    };
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::exception& e) {
        fmt::print(stderr, "kiv-ls: the diagnostics worker did not start: {}\n", e.what());
        jobs->close();
    }
    return handle;
}

} // namespace kiv_ls::diag
