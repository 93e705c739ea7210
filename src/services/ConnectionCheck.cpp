#include "services/ConnectionCheck.h"

#include "services/ThreadPool.h"

#include <exception>
#include <utility>

ConnectionCheck::ConnectionCheck(PlcConnection& plc, ThreadPool& pool, Clock clock, PlcConnection::Request look)
    : plc(plc), pool(pool), clock(std::move(clock)), look(std::move(look))
{
}

void ConnectionCheck::update() noexcept
{
    if (!onItsWay.expired() || plc.state() != ConnectionState::Connected)
        return;
    try {
        if (!looks.due(clock()))
            return;
        // The job holds the token until the worker has run or dropped it.
        auto token = std::make_shared<char>();
        pool.submit([&plc = plc, link = plc.link(), look = look, token] { plc.request(link, look); });
        onItsWay = token;
    } catch (const std::exception&) {
        // Out of memory, or the pool has stopped: the next second tries again.
    }
}
