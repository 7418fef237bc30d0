#include "shared/store/CStoreWriteBehind.h"

#include <exception>
#include <utility>

#include "common/engine/EngineThread.h"

CStoreWriteBehind::CStoreWriteBehind(std::chrono::milliseconds gather, Batch batch)
    : m_gather(gather), m_batch(std::move(batch))
{
}

CStoreWriteBehind::~CStoreWriteBehind()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    // Writes queued while the thread was ending (or without one).
    for (Item& item : m_queue)
        item.write();
    m_queue.clear();
}

void CStoreWriteBehind::Push(int kind, const void* first, const void* second, Write write)
{
    Queue(Key(kind, first, second), -1, -1, std::move(write));
}

void CStoreWriteBehind::PushCovering(int kind, const void* first, int coveredKind, Write write)
{
    Queue(Key(kind, first, nullptr), coveredKind, -1, std::move(write));
}

void CStoreWriteBehind::PushCovered(int kind, const void* first, const void* second, int coverKind, Write write)
{
    Queue(Key(kind, first, second), -1, coverKind, std::move(write));
}

void CStoreWriteBehind::Queue(const Key& key, int coveredKind, int coverKind, Write write)
{
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_closed)
            return;
        if (!m_started && !m_noThread) {
            try {
                m_thread = engine_thread::Start([this]() { Entry(); });
                m_started = true;
            } catch (const std::exception&) {
                m_noThread = true;
            }
        }
        if (!m_noThread && !m_stop) {
            const void* first = std::get<1>(key);
            if (coverKind >= 0 && m_index.count(Key(coverKind, first, nullptr)) > 0)
                return;
            if (coveredKind >= 0) {
                // Keys are ordered by kind, then first: the covered writes are one run.
                auto it = m_index.lower_bound(Key(coveredKind, first, nullptr));
                while (it != m_index.end() && std::get<0>(it->first) == coveredKind &&
                       std::get<1>(it->first) == first) {
                    m_queue.erase(it->second);
                    it = m_index.erase(it);
                }
            }
            auto found = m_index.find(key);
            if (found != m_index.end())
                m_queue.erase(found->second);
            m_queue.push_back(Item{key, ++m_lastOrder, std::move(write)});
            m_index[key] = std::prev(m_queue.end());
            // Only a writer waiting for work needs waking: in its gather time or its turn
            // it takes this write anyway, and a wake-up per call costs a switch per slice.
            const bool wake = m_idle;
            m_idle = false;
            lock.unlock();
            if (wake)
                m_wake.notify_one();
            return;
        }
    }
    write();
}

void CStoreWriteBehind::Flush()
{
    std::unique_lock<std::mutex> lock(m_lock);
    const uint64_t last = m_lastOrder;
    if (m_flushes == 0 || last > m_flushUpTo)
        m_flushUpTo = last;
    ++m_flushes;
    m_wake.notify_all();
    // The queue is in order: a write queued again after the call moved behind `last`.
    m_done.wait(lock, [&]() {
        return (m_queue.empty() || m_queue.front().order > last) && (m_running == 0 || m_running > last);
    });
    --m_flushes;
}

void CStoreWriteBehind::Close()
{
    {
        // From here on nothing is queued; what was queued before is still written.
        std::lock_guard<std::mutex> guard(m_lock);
        m_closed = true;
    }
    Flush();
}

bool CStoreWriteBehind::FlushWaitsForBatch() const
{
    // The batch holds writes a Flush waits for, and the next write came after its call.
    return m_flushes > 0 && m_running <= m_flushUpTo && m_queue.front().order > m_flushUpTo;
}

bool CStoreWriteBehind::InTurn(uint64_t turnEnd) const
{
    if (m_queue.empty())
        return false;
    const uint64_t next = m_queue.front().order;
    return next <= turnEnd || (m_flushes > 0 && next <= m_flushUpTo);
}

void CStoreWriteBehind::Entry()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_idle = true;
        m_wake.wait(lock, [this]() { return m_stop || !m_queue.empty(); });
        m_idle = false;
        if (m_queue.empty())
            return;
        if (m_gather.count() > 0)
            m_wake.wait_for(lock, m_gather, [this]() { return m_stop || m_flushes > 0; });
        // The turn: every write queued by now, and those a Flush waits for. A write queued
        // meanwhile (again or for the first time) waits for the next turn.
        const uint64_t turnEnd = m_lastOrder;
        while (InTurn(turnEnd)) {
            m_running = m_queue.front().order;
            std::shared_ptr<void> batch;
            int written = 0;
            do {
                Item item = std::move(m_queue.front());
                m_index.erase(item.key);
                m_queue.pop_front();
                lock.unlock();
                if (m_batch && !batch)
                    batch = m_batch();
                item.write();
                item.write = nullptr;
                lock.lock();
            } while (batch && ++written < MAX_BATCH_WRITES && InTurn(turnEnd) && !FlushWaitsForBatch());
            if (batch) {
                lock.unlock();
                batch.reset();
                lock.lock();
            }
            m_running = 0;
            m_done.notify_all();
        }
    }
}
