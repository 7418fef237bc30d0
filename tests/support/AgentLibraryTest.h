// Base fixture for tests that run agent code in the test process (programs linking
// agent_core): the process enters a fresh network namespace (NetNamespace: lo, one
// interface with a known MAC and address) and a private mount namespace with a test
// folder bound onto /opt/corvane-agent, holding corvaneas.conf (agent folder
// "/opt/corvane-agent", logs in its "log/") and the installation's certificate ("ssl/").
// TearDown releases the agent's singletons (tray supervisor, local server, configuration)
// so the next test starts fresh. Tests are skipped where namespaces are not available.
//
// Header only: programs that do not link agent_core never see it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "agent/traylink/CCorvIotTrayManager.h"
#include "agent/core/CIotConfig.h"
#include "agent/core/CMongooseServerBase.h"
#include "common/core/CCorvCURL.h"
#include "common/core/CCorvLog.h"
#include "common/core/ServerTls.h"
#include "tests/support/AgentNamespaces.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/TestUtil.h"

namespace testutil {

class AgentLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!NamespacesAvailable())
            GTEST_SKIP() << "needs root and ip(8) for namespaces";
        m_ns.reset(new NetNamespace());
        m_ns->Enter();
        m_dir.reset(new TempDir());
        BindInstallFolder(m_dir->path());
        WriteConf();
        CCorvLog::SetLogPath(LogFolder());
        const std::string script = testutil::SourceDir() + "/scripts/make-cert.sh";
        if (MakeCertificate()) {
            ASSERT_EQ(Shell("sh " + script + " /opt/corvane-agent/ssl >/dev/null 2>&1"), 0);
        }
        SetServerTlsFiles("/opt/corvane-agent/ssl/server.crt", "/opt/corvane-agent/ssl/server.key");
        CCorvCURL::SetTrustedCertificates("/opt/corvane-agent/ssl/server.crt", true);
    }

    void TearDown() override
    {
        CCorvIotTrayManager::FreeInstance();
        CMongooseServerBase::FreeInstance();
        CIotConfig::FreeInstance();
    }

    // Whether SetUp makes the installation's certificate (override to skip it).
    virtual bool MakeCertificate() const { return true; }

    // Rewrites corvaneas.conf: agent folder "/opt/corvane-agent", the log folder, then the
    // extra members (JSON text without braces) and TestPageLists(extraMembers).
    void WriteConf(const std::string& extraMembers = std::string())
    {
        std::string text = "{\"corvaneas_path\": \"/opt/corvane-agent\", \"logPath\": \"" + LogFolder() + "\"";
        if (!extraMembers.empty())
            text += ", " + extraMembers;
        WriteFile(Path("corvaneas.conf"), text + TestPageLists(extraMembers) + "}");
    }
    // The log folder, named by the test folder's own path: loggers keep files open by
    // name, and an earlier test of the same process had another folder on the same path.
    std::string LogFolder() const { return m_dir->file("log"); }
    // A file of the installation (and agent) folder, as this process sees it.
    std::string Path(const std::string& name) const { return std::string("/opt/corvane-agent/") + name; }
    NetNamespace& Namespace() { return *m_ns; }

    std::unique_ptr<NetNamespace> m_ns;
    std::unique_ptr<TempDir> m_dir;
};

}  // namespace testutil
