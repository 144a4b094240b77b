// The menu-editing locks: one per session's scope, held until given back or the
// session goes; whole-tree scopes exclude every other, branches only those they
// overlap.
#include "agent/Agent.h"

#include "agent/AgentImpl.h"

#include <mutex>
#include <shared_mutex>

namespace agent {

bool Agent::lockHeld() const
{
    std::lock_guard guard(d->mutex);
    return !d->lockHolders.empty();
}

std::optional<SessionId> Agent::lockHolder() const
{
    std::lock_guard guard(d->mutex);
    if (d->lockHolders.empty())
        return std::nullopt;
    return *d->lockHolders.begin();
}

std::vector<SessionId> Agent::lockHolders() const
{
    std::lock_guard guard(d->mutex);
    return {d->lockHolders.begin(), d->lockHolders.end()};
}

bool Agent::holdsLock(SessionId session) const
{
    std::lock_guard guard(d->mutex);
    return d->lockHolders.count(session) > 0;
}

bool Agent::releaseLock()
{
    std::lock_guard guard(d->mutex);
    const bool held = !d->lockHolders.empty();
    d->lockHolders.clear();
    return held;
}

namespace {
std::string nameOf(const Session* s)
{
    return !s || s->user.empty() ? std::string("another session") : s->user;
}
} // namespace

// Under mutex, which every change of a session's scope holds too; the map itself
// is read under its own lock, for sessions open without mutex.
std::optional<SessionId> Agent::Impl::lockInTheWay(SessionId id)
{
    std::shared_lock map(sessionsMutex);
    const Session* self = findSession(id);
    for (const SessionId holder : lockHolders) {
        const Session* other = findSession(holder);
        if (holder != id && (!self || !other || scopesOverlap(store, self->scope, other->scope)))
            return holder;
    }
    return std::nullopt;
}

std::string Agent::Impl::lockRefusal(SessionId id, SessionId holder, bool writing)
{
    std::shared_lock map(sessionsMutex);
    const Session* self = findSession(id);
    const Session* other = findSession(holder);
    // Between whole-tree sessions the texts stay as they were before scopes.
    if (!self || !other || (self->scope.wholeTree() && other->scope.wholeTree()))
        return (writing ? "The menu is being edited by " : "Menu editing is locked by ") + nameOf(other);
    std::string what;
    for (const Branch& b : other->scope.branches)
        what += (what.empty() ? " of " : " ") + branchText(b);
    const std::string by =
        !self->user.empty() && self->user == other->user ? std::string("you, in another session") : nameOf(other);
    return "Menu editing" + what + " is locked by " + by;
}

void Agent::Impl::requireLock(SessionId id)
{
    if (lockHolders.count(id))
        return;
    if (const auto holder = lockInTheWay(id))
        throw Refusal{lockRefusal(id, *holder, true)};
    throw Refusal{"You do not hold the menu-editing lock"};
}

std::string Agent::Impl::lock(SessionId id)
{
    if (const auto holder = lockInTheWay(id))
        throw Refusal{lockRefusal(id, *holder, false)};
    lockHolders.insert(id);
    return "Access granted";
}

std::string Agent::Impl::unlock(SessionId id)
{
    if (!lockHolders.erase(id))
        throw Refusal{"You do not hold the menu-editing lock"};
    return "Access released";
}

} // namespace agent
