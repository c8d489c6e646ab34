// The lab's archive server in the real window: the dialog 档案服务器 (its test of the
// connection on a thread of its own, a string with a password refused), a window with a server
// that pushes its results on 立即同步 and shows another laptop's after the synchronisation, and
// a server that cannot be reached, told in the archive window's state strip only. Against a
// PostgreSQL server of this test program's own.
#include "archive/archive.h"
#include "archivewindow.h"
#include "core/config.h"
#include "fixture.h"
#include "labserver.h"
#include "results.h"
#include "sync/engine.h"

#include "support/postgres.h"

#include <QLabel>
#include <QTableView>
#include <unistd.h>

using namespace dielmon;
using namespace dielmon::test;

namespace {

// Skips only where PostgreSQL is not installed at all; one that will not start fails.
class LabWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (PostgresServer::BinFolder().empty()) {
            GTEST_SKIP() << "PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb): "
                            "scripts/install-deps.sh installs it";
        }
        ASSERT_TRUE(SharedPostgres().Running()) << SharedPostgres().Error();
        Database = SharedPostgres().NewDatabase();
        ASSERT_FALSE(Database.empty());
        Server = SharedPostgres().ConnectionString(Database);
    }
    std::string Database;
    std::string Server;
};

template <typename T = QWidget>
T* In(const QWidget* window, const char* name) {
    T* w = window->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// A window whose Config.ini names the server, on the simulator.
void OpenWithServer(Fixture& f, const std::string& server) {
    WriteAll(f.Home.File("Config.ini"), "[Archive]\r\nServer=" + server + "\r\n");
    f.Open(f.Sim->DevicePath());
}

void RunTest(Fixture& f) {
    f.Click("BBtn_StartTest");
    ASSERT_TRUE(WaitUntil([&] { return f.OnPages("Default", "ShowState"); }));
}

std::string StripText(const TfrmArchive& w) {
    return w.Lbl_SyncState->text().toStdString();
}

} // namespace

TEST_F(LabWindow, TheDialogTestsTheServerWithoutHoldingTheWindowAndNeverKeepsAPassword) {
    Fixture f;
    EXPECT_FALSE(f.Window->Lab().Configured());
    // The archive window without a server: said so, and nothing to synchronise.
    f.Trigger("N_ArchiveOpen");
    TfrmArchive* archiveWindow = f.Window->ArchiveWindow();
    ASSERT_NE(archiveWindow, nullptr);
    EXPECT_TRUE(StripText(*archiveWindow).find(QStringLiteral("未设置").toStdString()) !=
                std::string::npos);
    EXPECT_FALSE(archiveWindow->Btn_SyncNow->isEnabled());
    f.Trigger("N_ArchiveServer");
    TfrmArchiveServer* d = f.Window->ArchiveServerDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->objectName(), QStringLiteral("frmArchiveServer"));
    EXPECT_EQ(d->windowTitle(), QStringLiteral("档案服务器"));
    EXPECT_TRUE(d->Edt_ArchiveServer->text().isEmpty());

    auto test = [&](const std::string& server) {
        d->Edt_ArchiveServer->setText(QString::fromStdString(server));
        d->Btn_TestServer->click();
        // The click is back while the test still runs: the button waits for its answer.
        EXPECT_TRUE(d->Testing());
        EXPECT_FALSE(d->Btn_TestServer->isEnabled());
        EXPECT_TRUE(WaitUntil([&] { return !d->Testing(); }, 30000));
        EXPECT_TRUE(d->Btn_TestServer->isEnabled());
        return d->Lbl_ServerTest->text();
    };
    EXPECT_TRUE(test(Server).startsWith(QStringLiteral("连接成功")))
        << d->Lbl_ServerTest->text().toStdString();
    const QString missing = test(SharedPostgres().ConnectionString("no_such_database"));
    EXPECT_TRUE(missing.contains(QStringLiteral("没有这个数据库"))) << missing.toStdString();
    // A folder where no server listens: the server is down.
    const QString down = test("host=" + f.Home.Home() + " dbname=lab connect_timeout=3");
    EXPECT_TRUE(down.contains(QStringLiteral("无法连接档案服务器"))) << down.toStdString();

    // A server that takes the connection and says nothing: the window's events go on all the
    // while the test waits.
    SilentServer silent;
    ASSERT_GT(silent.Port(), 0);
    int ticks = 0;
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] { ++ticks; });
    beat.start(20);
    const QString hung = test("host=127.0.0.1 port=" + std::to_string(silent.Port()) +
                              " dbname=lab connect_timeout=2");
    beat.stop();
    EXPECT_TRUE(hung.startsWith(QStringLiteral("连接失败"))) << hung.toStdString();
    EXPECT_GT(ticks, 10);

    // 确定 with a password: refused with the rule, nothing written, no worker.
    d->Edt_ArchiveServer->setText(QString::fromStdString(Server + " password=s3cret"));
    d->Btn_ServerOk->click();
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(d->Lbl_ServerTest->text().contains(QStringLiteral("不能写密码")))
        << d->Lbl_ServerTest->text().toStdString();
    EXPECT_EQ(ReadAll(f.Home.File("Config.ini")).find("s3cret"), std::string::npos);
    EXPECT_FALSE(f.Window->Lab().Configured());
    d->Edt_ArchiveServer->setText(QStringLiteral("postgresql://tester:s3cret@localhost/lab"));
    d->Btn_ServerOk->click();
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(ReadAll(f.Home.File("Config.ini")).find("s3cret"), std::string::npos);

    // A string without one: kept in Config.ini beside the other settings, and synchronised.
    WriteAll(f.Home.File("Config.ini"), "[Config]\r\nComName=COM3\r\n");
    d->Edt_ArchiveServer->setText(QString::fromStdString(Server));
    d->Btn_ServerOk->click();
    EXPECT_FALSE(d->isVisible());
    const std::string ini = ReadAll(f.Home.File("Config.ini"));
    EXPECT_NE(ini.find("ComName=COM3"), std::string::npos) << ini;
    EXPECT_NE(ini.find("[Archive]"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Server=" + Server), std::string::npos) << ini;
    EXPECT_TRUE(f.Window->Lab().Configured());
    EXPECT_EQ(f.Window->Lab().Server(), Server);
    EXPECT_TRUE(WaitUntil([&] {
        return archiveWindow->Btn_SyncNow->isEnabled() &&
               StripText(*archiveWindow).find(QStringLiteral("上次同步").toStdString()) !=
                   std::string::npos;
    })) << StripText(*archiveWindow);

    // Opened again it shows the string kept; emptied, the window synchronises no more.
    f.Trigger("N_ArchiveServer");
    d = f.Window->ArchiveServerDialog();
    EXPECT_EQ(d->Edt_ArchiveServer->text().toStdString(), Server);
    d->Edt_ArchiveServer->clear();
    d->Btn_ServerOk->click();
    EXPECT_FALSE(f.Window->Lab().Configured());
    EXPECT_EQ(ParseArchiveServer(ReadAll(f.Home.File("Config.ini"))), "");
    EXPECT_TRUE(f.Dialogs.Messages.empty());
}

TEST_F(LabWindow, SyncNowPushesTheResultsKeptAndTheListShowsTheWholeLab) {
    Fixture f({}, false);
    OpenWithServer(f, Server);
    ASSERT_TRUE(f.Window->Lab().Configured());
    f.Connect();
    RunTest(f);
    ASSERT_EQ(f.Window->Keeper().Store()->Count({}).Value, 1); // kept here first

    f.Trigger("N_ArchiveOpen");
    TfrmArchive* w = f.Window->ArchiveWindow();
    ASSERT_NE(w, nullptr);
    // The synchronisation at start may still run: 立即同步 once it is idle.
    ASSERT_TRUE(WaitUntil([&] { return w->Btn_SyncNow->isEnabled(); }));
    EXPECT_EQ(w->Model().Total(), 1);

    // Meanwhile another laptop pushes a result of its own.
    TempDir other;
    auto laptop = archive::test::OpenOk(other.File("Archive.db"));
    archive::Result theirs = archive::test::Live(2.5f, 0.4f, archive::test::Day(2021, 5, 6),
                                                 "Substation 7 'T1'; DROP TABLE results;--");
    theirs.Host = "substation-laptop";
    const auto added = laptop->Add(theirs);
    ASSERT_TRUE(added.Error.empty()) << added.Error;
    theirs.Id = added.Id;
    ASSERT_TRUE(sync::SyncEngine(*laptop, Server).Run().Ok());
    w->Btn_SyncNow->click();
    ASSERT_TRUE(WaitUntil([&] {
        const sync::SyncStatus s = f.Window->Lab().Status();
        return !s.Running && s.Waiting == 0 && s.LastSuccess.has_value() && w->Model().Total() == 2;
    })) << StripText(*w);
    const std::string strip = StripText(*w);
    EXPECT_NE(strip.find(QStringLiteral("上次同步：2016-03-24 15:34").toStdString()),
              std::string::npos)
        << strip;
    EXPECT_NE(strip.find(QStringLiteral("待上传0条").toStdString()), std::string::npos) << strip;
    EXPECT_EQ(strip.find(QStringLiteral("同步失败").toStdString()), std::string::npos) << strip;

    // The other laptop's result in the list, with the laptop it came from.
    bool found = false;
    for (int row = 0; row < w->Model().rowCount(); ++row) {
        if (w->Model().RowAt(row).Id == theirs.Id) {
            found = true;
            EXPECT_EQ(w->Model()
                          .data(w->Model().index(row, ArchiveListModel::Host), Qt::DisplayRole)
                          .toString(),
                      QStringLiteral("substation-laptop"));
        }
    }
    EXPECT_TRUE(found);

    // This window's result reached the server: the other laptop has it after its own sync.
    const sync::SyncReport back = sync::SyncEngine(*laptop, Server).Run();
    ASSERT_TRUE(back.Ok()) << back.Error;
    EXPECT_EQ(back.PulledNew, 1);
    EXPECT_EQ(laptop->Count({}).Value, 2);

    // A specimen edited in the archive window later travels as well.
    f.Clock.Advance(std::chrono::minutes(10));
    const int mine = w->Model().RowAt(0).Id == theirs.Id ? 1 : 0;
    const std::string mineId = w->Model().RowAt(mine).Id;
    w->OpenRow(mine);
    w->Edt_ArchiveSpecimen->setText(QStringLiteral("2号主变"));
    w->Btn_ArchiveConditions->click();
    ASSERT_EQ(f.Window->Keeper().Store()->Get(mineId).Value->Taken.Specimen,
              QStringLiteral("2号主变").toStdString());
    // Counted as waiting by the worker, without a synchronisation of its own yet.
    ASSERT_TRUE(WaitUntil([&] {
        return StripText(*w).find(QStringLiteral("待上传1条").toStdString()) != std::string::npos;
    })) << StripText(*w);
    EXPECT_EQ(f.Window->Lab().Status().Waiting, 1);
    w->Btn_SyncNow->click();
    ASSERT_TRUE(WaitUntil([&] {
        const sync::SyncStatus s = f.Window->Lab().Status();
        return !s.Running && s.Waiting == 0;
    }));
    ASSERT_TRUE(sync::SyncEngine(*laptop, Server).Run().Ok());
    EXPECT_EQ(laptop->Get(mineId).Value->Taken.Specimen, QStringLiteral("2号主变").toStdString());
    EXPECT_TRUE(f.Dialogs.Messages.empty());
}

TEST_F(LabWindow, AServerDownIsToldInTheStripOnlyAndTheResultsWait) {
    Fixture f({}, false);
    // Config.ini names a server whose socket folder has none listening.
    const std::string down = "host=" + f.Home.Home() + " dbname=lab";
    OpenWithServer(f, down);
    f.Connect();
    RunTest(f);
    f.Trigger("N_ArchiveOpen");
    TfrmArchive* w = f.Window->ArchiveWindow();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return w->Btn_SyncNow->isEnabled(); }));
    w->Btn_SyncNow->click();
    ASSERT_TRUE(WaitUntil([&] {
        const sync::SyncStatus s = f.Window->Lab().Status();
        return !s.Running && s.Attempts >= 1 && s.Waiting == 1 &&
               StripText(*w).find(QStringLiteral("同步失败").toStdString()) != std::string::npos;
    })) << StripText(*w);
    const std::string strip = StripText(*w);
    EXPECT_NE(strip.find(QStringLiteral("无法连接档案服务器").toStdString()), std::string::npos)
        << strip;
    EXPECT_NE(strip.find(QStringLiteral("待上传1条").toStdString()), std::string::npos) << strip;
    EXPECT_NE(strip.find(QStringLiteral("再试").toStdString()), std::string::npos) << strip;
    EXPECT_NE(strip.find(QStringLiteral("尚未与档案服务器同步成功").toStdString()),
              std::string::npos)
        << strip;
    // Kept here, listed, and no message box for the server.
    EXPECT_EQ(w->Model().Total(), 1);
    EXPECT_TRUE(f.Dialogs.Messages.empty());
    // Another test meanwhile: kept and waiting too.
    f.Click("BitBtn6");
    ASSERT_TRUE(WaitUntil([&] { return f.OnPages("Default", "DefPage"); }));
    RunTest(f);
    EXPECT_EQ(f.Window->Keeper().Store()->Count({}).Value, 2);
    EXPECT_TRUE(WaitUntil([&] { return w->Model().Total() == 2; }));
}

TEST_F(LabWindow, APasswordWrittenIntoConfigByHandIsNeverShown) {
    Fixture f({}, false);
    OpenWithServer(f, Server + " password=hunter2");
    f.Trigger("N_ArchiveOpen");
    TfrmArchive* w = f.Window->ArchiveWindow();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(WaitUntil([&] {
        return StripText(*w).find(QStringLiteral("同步失败").toStdString()) != std::string::npos;
    })) << StripText(*w);
    EXPECT_EQ(StripText(*w).find("hunter2"), std::string::npos) << StripText(*w);
    f.Trigger("N_ArchiveServer");
    TfrmArchiveServer* d = f.Window->ArchiveServerDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->Edt_ArchiveServer->text().contains(QStringLiteral("hunter2")));
    EXPECT_TRUE(d->Edt_ArchiveServer->text().contains(QStringLiteral("dbname=")));
    EXPECT_TRUE(d->Lbl_ServerTest->text().contains(QStringLiteral("不能写密码")));
    d->Btn_TestServer->click();
    ASSERT_TRUE(WaitUntil([&] { return !d->Testing(); }));
    EXPECT_FALSE(d->Lbl_ServerTest->text().contains(QStringLiteral("hunter2")));
    EXPECT_TRUE(f.Dialogs.Messages.empty());
}

TEST(LabStrip, SaysWhatTheSynchronisationDidInOneLine) {
    sync::SyncStatus s;
    EXPECT_TRUE(SyncStateText(s, {}, {}).contains(QStringLiteral("未设置")));
    s.Configured = true;
    s.Waiting = 3;
    s.Attempts = 2;
    s.LastSuccess = FromLocal(2026, 12, 9, 8, 5, 59);
    const QString ok = SyncStateText(s, {}, {});
    EXPECT_TRUE(ok.contains(QStringLiteral("上次同步：2026-12-09 08:05"))) << ok.toStdString();
    EXPECT_TRUE(ok.contains(QStringLiteral("待上传3条"))) << ok.toStdString();
    EXPECT_FALSE(ok.contains(QStringLiteral("同步失败")));
    // A failure since: the error stays with the last success, and the next attempt on the
    // wall clock.
    s.LastError = QStringLiteral("无法连接档案服务器").toStdString();
    const SteadyPoint steadyNow = SteadyPoint{} + std::chrono::hours(5);
    s.NextAttempt = steadyNow + std::chrono::seconds(40);
    const QString failed = SyncStateText(s, FromLocal(2026, 12, 9, 9, 0, 0), steadyNow);
    EXPECT_TRUE(failed.contains(QStringLiteral("上次同步：2026-12-09 08:05")));
    EXPECT_TRUE(failed.contains(QStringLiteral("同步失败：无法连接档案服务器（09:00:40再试）")))
        << failed.toStdString();
    s.Running = true;
    const QString running = SyncStateText(s, {}, {});
    EXPECT_TRUE(running.contains(QStringLiteral("正在与档案服务器同步")));
    EXPECT_FALSE(running.contains(QStringLiteral("再试")));
}
