#pragma once
// The one unbounded channel that joins the readers to the main loop: many producers, one
// consumer. Readers only ever send into it; the main loop alone receives.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include <nlohmann/json.hpp>

namespace ide_kiv_attach {

struct Msg {
    enum class Kind : std::uint8_t { ClientRequest, ClientEnded, AgentMessage, AgentClosed };
    Kind kind = Kind::ClientEnded;
    nlohmann::json value;     // the request or the agent's message
    std::uint64_t link = 0;   // which agent link an agent item comes from
};

class Channel {
public:
    // False once the main loop no longer receives.
    bool send(Msg msg) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            items_.push_back(std::move(msg));
        }
        ready_.notify_one();
        return true;
    }

    Msg receive() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !items_.empty(); });
        Msg msg = std::move(items_.front());
        items_.pop_front();
        return msg;
    }

    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        items_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Msg> items_;
    bool closed_ = false;
};

}  // namespace ide_kiv_attach
