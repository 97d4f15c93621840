#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Tarvoline::Zelk {

namespace SignalDetail {
struct State {
    std::vector<std::pair<uint64_t, std::function<void(bool)>>> slots;
    uint64_t nextId = 1;
};
}  // namespace SignalDetail

// One slot of a Signal. Destroying it (or disconnect) removes the slot; after that, or once
// the signal is gone, it does nothing.
class SignalConnection {
public:
    SignalConnection() = default;
    SignalConnection(std::weak_ptr<SignalDetail::State> state, uint64_t id);
    ~SignalConnection();
    SignalConnection(SignalConnection&& other) noexcept;
    SignalConnection& operator=(SignalConnection&& other) noexcept;
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;

    void disconnect();
    // 0 once disconnected.
    uint64_t id() const { return id_; }

private:
    std::weak_ptr<SignalDetail::State> state_;
    uint64_t id_ = 0;
};

// A list of listeners taking one bool. One thread only. The first connection gets id 1.
class Signal {
public:
    Signal();

    SignalConnection connect(std::function<void(bool)> callback);
    // Calls the slots connected when the emission began, in connection order; a slot
    // disconnected by an earlier callback of the same emission is skipped.
    void emit(bool value);
    std::size_t slotCount() const { return state_->slots.size(); }

private:
    std::shared_ptr<SignalDetail::State> state_;
};

}  // namespace Tarvoline::Zelk
