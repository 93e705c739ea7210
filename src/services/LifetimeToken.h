#pragma once

#include <memory>

// A lifetime token tells a job whether the object it was submitted for still
// exists, without keeping that object alive: it is a weak reference to a small
// shared state that the object owns. The job pool takes tokens as
// std::weak_ptr<void>, so any owner that hands out such a reference meets it.
using LifetimeToken = std::weak_ptr<void>;

// The owning side: a widget holds one anchor as a member, and every token it
// hands out expires the moment the widget (and with it the anchor) is
// destroyed. An anchor is tied to its owner's identity, so it is neither
// copied nor moved.
class LifetimeAnchor {
public:
    LifetimeAnchor() : state(std::make_shared<char>()) {}
    LifetimeAnchor(const LifetimeAnchor&) = delete;
    LifetimeAnchor& operator=(const LifetimeAnchor&) = delete;

    LifetimeToken token() const noexcept { return state; }

private:
    std::shared_ptr<void> state;
};
