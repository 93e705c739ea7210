#include "services/PlcConnection.h"

#include <utility>

#include "services/Logger.h"
#include "services/StatusName.h"

bool isConnectionFailure(qelm_s7_status status) noexcept
{
    switch (status) {
    case QELM_S7_TIMEOUT:
    case QELM_S7_TLS_FAILED:
    case QELM_S7_TRANSPORT_FAILED:
    case QELM_S7_NOT_CONNECTED:
        return true;
    default:
        return false;
    }
}

// The record's mutex, taken for as long as the object lives. Before it lets go, and
// again after (a disconnect that found the mutex taken relies on whoever held it), it
// closes a connection that is no longer the current one.
class PlcConnection::Hold {
public:
    explicit Hold(PlcConnection& plc) : plc(plc), lock(plc.mutex) {}
    Hold(PlcConnection& plc, std::try_to_lock_t) : plc(plc), lock(plc.mutex, std::try_to_lock) {}
    ~Hold()
    {
        if (!lock.owns_lock())
            return;
        for (;;) {
            plc.closeIfEnded();
            lock.unlock();
            if (!plc.closePending() || !lock.try_lock())
                return;
        }
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    PlcConnection& plc;
    std::unique_lock<std::mutex> lock;
};

class PlcConnection::Call {
public:
    Call(PlcConnection& plc, std::uint64_t link) : plc(plc) { mark(link); }
    ~Call() { mark(0); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

private:
    void mark(std::uint64_t link)
    {
        std::lock_guard lock(plc.callMutex);
        plc.callLink = link;
    }

    PlcConnection& plc;
};

PlcConnection& PlcConnection::instance()
{
    static PlcConnection holder;
    return holder;
}

PlcConnection::PlcConnection(std::uint32_t connectTimeoutMs)
    : connectTimeoutMs(connectTimeoutMs), client(qelm_s7_client_new())
{
}

PlcConnection::~PlcConnection()
{
    qelm_s7_client_free(client);
}

std::uint64_t PlcConnection::startLink(ConnectionState next) noexcept
{
    std::uint64_t current = linkAndState.load();
    std::uint64_t link = 0;
    do {
        link = (current >> stateBits) + 1;
    } while (!linkAndState.compare_exchange_weak(current, link << stateBits | static_cast<std::uint64_t>(next)));
    return link;
}

bool PlcConnection::moveLink(std::uint64_t link, ConnectionState from, ConnectionState to) noexcept
{
    std::uint64_t expected = link << stateBits | static_cast<std::uint64_t>(from);
    const std::uint64_t nextLink = to == ConnectionState::Disconnected ? link + 1 : link;
    return linkAndState.compare_exchange_strong(expected, nextLink << stateBits | static_cast<std::uint64_t>(to));
}

bool PlcConnection::closePending() const noexcept
{
    const std::uint64_t open = openLink.load();
    return open != 0 && (open != link() || state() != ConnectionState::Connected);
}

void PlcConnection::closeIfEnded() noexcept
{
    if (!closePending())
        return;
    qelm_s7_disconnect(client);
    openLink.store(0);
}

qelm_s7_status PlcConnection::connect(const std::string& host, std::uint16_t port)
{
    if (shuttingDown.load())
        return QELM_S7_NOT_CONNECTED;
    const std::uint64_t attempt = startLink(ConnectionState::Connecting);
    Hold hold(*this);
    if (shuttingDown.load() || link() != attempt) {
        moveLink(attempt, ConnectionState::Connecting, ConnectionState::Disconnected);
        return QELM_S7_NOT_CONNECTED;
    }
    const qelm_s7_status status = [&] {
        Call call(*this, attempt);
        return qelm_s7_connect(client, host.c_str(), port, connectTimeoutMs);
    }();
    if (status != QELM_S7_OK) {
        // The library leaves an open connection alone when it refuses the arguments
        // (port 0); the holder reports Disconnected, so the record must not stay up.
        qelm_s7_disconnect(client);
        openLink.store(0);
        setPlcType({});
        moveLink(attempt, ConnectionState::Connecting, ConnectionState::Disconnected);
        return status;
    }
    openLink.store(attempt);
    try {
        setPlcType(qelm_s7_get_plc_info(client));
    } catch (...) {
        // Without its text the connection cannot be shown; do not leave it half up.
        moveLink(attempt, ConnectionState::Connecting, ConnectionState::Disconnected);
        throw;
    }
    // Counted before the state turns Connected, so whoever sees Connected sees this count.
    successfulConnects.fetch_add(1);
    // A disconnect or shut-down meanwhile has started another link: the hold then
    // closes the connection it just opened.
    moveLink(attempt, ConnectionState::Connecting, ConnectionState::Connected);
    return status;
}

void PlcConnection::disconnect()
{
    startLink(ConnectionState::Disconnected);
    stopEndedCall();
    Hold closeIfFree(*this, std::try_to_lock);
}

void PlcConnection::stopEndedCall() noexcept
{
    std::lock_guard lock(callMutex);
    if (callLink != 0 && callLink != link())
        qelm_s7_interrupt(client);
}

void PlcConnection::beginShutdown()
{
    shuttingDown.store(true);
    disconnect();
}

qelm_s7_status PlcConnection::request(std::uint64_t link, const Request& f)
{
    Hold hold(*this);
    if (shuttingDown.load() || linkAndState.load() != (link << stateBits | static_cast<std::uint64_t>(ConnectionState::Connected)))
        return QELM_S7_NOT_CONNECTED;
    const qelm_s7_status status = [&] {
        Call call(*this, link);
        return f(client);
    }();
    // Only the first request to fail ends the connection; a disconnect meanwhile is no loss.
    if (isConnectionFailure(status) && moveLink(link, ConnectionState::Connected, ConnectionState::Disconnected)) {
        lostLink.store(link);
        losses.fetch_add(1);
        Logger::log(LogLevel::Warn, "connection to PLC lost: {}", statusName(status));
    }
    return status;
}

void PlcConnection::withClient(const std::function<void(qelm_s7_client*)>& f)
{
    Hold hold(*this);
    f(client);
}

std::string PlcConnection::plcType() const
{
    std::lock_guard lock(plcTypeMutex);
    return plcTypeText;
}

void PlcConnection::setPlcType(std::string text)
{
    {
        std::lock_guard lock(plcTypeMutex);
        plcTypeText.swap(text);
    }
    // The previous text is released here, outside the lock.
}
