#include "agent/command/CExecuteCommandThread.h"

#include "common/engine/EngineThread.h"

namespace {

const WValue& WMember(const WValue& object, const wchar_t* key)
{
    static const WValue null;
    if (!object.IsObject())
        return null;
    auto it = object.FindMember(key);
    return it == object.MemberEnd() ? null : it->value;
}

}  // namespace

CExecuteCommandThread::CExecuteCommandThread(const WValue& command) : m_started(false)
{
    CopyJsonValue(m_command, command, m_command.GetAllocator());
}

CExecuteCommandThread::~CExecuteCommandThread()
{
    std::lock_guard<std::mutex> guard(m_threadLock);
    engine_thread::DetachIfRunning(m_thread);
}

void CExecuteCommandThread::SetEraseCommandCallback(EraseCommandCallback callback)
{
    m_eraseCallback = std::move(callback);
}

void CExecuteCommandThread::Run()
{
    std::lock_guard<std::mutex> guard(m_threadLock);
    if (m_started)
        return;
    m_thread = engine_thread::Start([this]() { Body(); });
    m_started = true;
}

void CExecuteCommandThread::join()
{
    boost::thread::id id;
    {
        std::lock_guard<std::mutex> guard(m_threadLock);
        id = m_thread.get_id();
    }
    if (id == boost::thread::id() || id == boost::this_thread::get_id())
        return;
    m_thread.join();
}

std::wstring CExecuteCommandThread::GetCommandId() const
{
    return JsonValueToWideString(WMember(m_command, L"uuid"), std::wstring());
}

void CExecuteCommandThread::Execute() {}

void CExecuteCommandThread::Body()
{
    try {
        Execute();
    } catch (...) {
        // A failing command still leaves the registry.
    }
    // Copies on this stack: the callback may destroy this object.
    EraseCommandCallback callback = m_eraseCallback;
    const std::wstring id = GetCommandId();
    if (callback)
        callback(id);
}
