#include "PlcConnection.h"

#include <utility>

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

qelm_s7_status PlcConnection::connect(const std::string& host, std::uint16_t port)
{
    connectionState.exchange(ConnectionState::Connecting);
    std::lock_guard lock(mutex);
    const qelm_s7_status status = qelm_s7_connect(client, host.c_str(), port, connectTimeoutMs);
    if (status != QELM_S7_OK) {
        // The library leaves an open connection alone when it refuses the arguments
        // (port 0); the holder reports Disconnected, so the record must not stay up.
        qelm_s7_disconnect(client);
        setPlcType({});
        connectionState.exchange(ConnectionState::Disconnected);
        return status;
    }
    try {
        setPlcType(qelm_s7_get_plc_info(client));
    } catch (...) {
        // Without its text the connection cannot be shown; do not leave it half up.
        qelm_s7_disconnect(client);
        connectionState.exchange(ConnectionState::Disconnected);
        throw;
    }
    // Counted before the state turns Connected, so whoever sees Connected sees this count.
    successfulConnects.fetch_add(1);
    connectionState.exchange(ConnectionState::Connected);
    return status;
}

void PlcConnection::disconnect()
{
    connectionState.exchange(ConnectionState::Disconnected);
    std::lock_guard lock(mutex);
    qelm_s7_disconnect(client);
    // A connect that held the record while this waited has meanwhile set Connected
    // for a connection that is now closed.
    connectionState.exchange(ConnectionState::Disconnected);
}

void PlcConnection::withClient(const std::function<void(qelm_s7_client*)>& f)
{
    std::lock_guard lock(mutex);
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
