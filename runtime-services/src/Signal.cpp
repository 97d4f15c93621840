/*
 * Signal keeps its callbacks as id and callback pairs in a shared state; connect appends one under
 * the next id and returns a SignalConnection that holds only a weak reference to that state. A
 * connection removes its own slot when disconnected, destroyed or assigned over, and does nothing
 * once the state is gone.
 */
#include "runtime-services/Signal.h"

#include <algorithm>

namespace Tarvoline::Zelk {

SignalConnection::SignalConnection(std::weak_ptr<SignalDetail::State> state, uint64_t id)
    : state_(std::move(state)), id_(id)
{
}

SignalConnection::~SignalConnection() { disconnect(); }

SignalConnection::SignalConnection(SignalConnection&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0))
{
    other.state_.reset();
}

SignalConnection& SignalConnection::operator=(SignalConnection&& other) noexcept
{
    if (this != &other) {
        // This connection's own slot is dropped before it takes over the other one's.
        disconnect();
        state_ = std::move(other.state_);
        other.state_.reset();
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void SignalConnection::disconnect()
{
    if (auto state = state_.lock()) {
        auto& slots = state->slots;
        auto it = std::find_if(slots.begin(), slots.end(), [this](const auto& slot) { return slot.first == id_; });
        if (it != slots.end())
            slots.erase(it);
    }
    state_.reset();
    id_ = 0;
}

Signal::Signal() : state_(std::make_shared<SignalDetail::State>()) { }

SignalConnection Signal::connect(std::function<void(bool)> callback)
{
    uint64_t id = state_->nextId++;
    state_->slots.emplace_back(id, std::move(callback));
    return SignalConnection(state_, id);
}

void Signal::emit(bool value)
{
    // The local reference keeps the state alive should a callback destroy the Signal.
    std::shared_ptr<SignalDetail::State> state = state_;
    // Callbacks may connect or disconnect while running, so the loop walks a copy; slots added now
    // wait for the next emit.
    auto snapshot = state->slots;
    for (auto& [id, callback] : snapshot) {
        const auto& live = state->slots;
        // A slot removed by an earlier callback in this same emit is skipped.
        bool connected = std::any_of(live.begin(), live.end(),
                                     [id = id](const auto& slot) { return slot.first == id; });
        if (connected)
            callback(value);
    }
}

}  // namespace Tarvoline::Zelk
