// Tests of the Shared Directory dialogs: the entry dialog's rules, the
// details view, the search's sorting, buttons and stored layout, the About
// box; and the entry and search dialogs against kestrel-directory on
// loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTreeWidget>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "QtTestApp.h"
#include "app/DirectoryService.h"
#include "base/BuildIdentity.h"
#include "integration/Process.h"
#include "net/DirectoryClient.h"
#include "store/RegistryKey.h"
#include "store/Settings.h"
#include "support/TempFolder.h"
#include "ui/AboutDialog.h"
#include "ui/DirEntryDetailsDialog.h"
#include "ui/DirEntryDialog.h"
#include "ui/DirSearchDialog.h"
#include "ui/LinkLabel.h"
#include "ui/SkinButton.h"
#include "ui/YourEntry.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::AnswerNextBox;
using test::Until;

// ---- the entry dialog ------------------------------------------------------

TEST(DirEntryDialogTest, OkNeedsANameAndAnEmailOfMoreThanFiveCharacters) {
    test::QtApp();
    struct Case {
        const char* name;
        const char* email;
        const char* message;  // "" when OK is taken
    } cases[] = {
        {"", "studio@example.org", CDirEntryDialog::kNoName},
        {"", "", CDirEntryDialog::kNoName},
        {"Studio B", "", CDirEntryDialog::kNoEmail},
        {"Studio B", "a@b.c", CDirEntryDialog::kNoEmail},  // 5 characters
        {"Studio B", "a@b.cd", ""},                        // 6
        {"S", "studio@example.org", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.email);
        CDirEntryDialog dialog({}, false, DialogColours::Menu());
        dialog.SetControlText("name", QString::fromUtf8(c.name));
        dialog.SetControlText("email", QString::fromUtf8(c.email));
        EXPECT_EQ(dialog.Validate().toStdString(), c.message);
        const DirectoryEntry& e = dialog.Entry();
        if (*c.message) {
            // A refused OK leaves Entry() as the empty map given to the constructor.
            EXPECT_TRUE(e.empty()) << "a refused OK changes nothing";
            // accept() shows the message and keeps the dialog open.
            QString shown;
            // The box is modal, so the answer has to be arranged before accept(); its text lands
            // in shown.
            AnswerNextBox(QMessageBox::Ok, &shown);
            dialog.accept();
            EXPECT_EQ(shown.toStdString(), c.message);
            // The dialog stays open with the result it had before accept(), Rejected.
            EXPECT_EQ(dialog.result(), QDialog::Rejected);
        } else {
            EXPECT_EQ(e.at("name"), c.name);
            EXPECT_EQ(e.at("email"), c.email);
            // A taken OK also sets active and useinet to "1" and the port to 5007 when the entry
            // had none.
            EXPECT_EQ(e.at("active"), "1");
            EXPECT_EQ(e.at("useinet"), "1");
            EXPECT_EQ(e.at("portnumber"), "5007");
            EXPECT_EQ(e.at("company"), "");  // every field gets its control's text
        }
    }
}

TEST(DirEntryDialogTest, ShowsTheEntryWithTabsAsLineBreaksAndKeepsItsPort) {
    test::QtApp();
    const DirectoryEntry stored{{"id", "42"},
                                {"name", "Studio B"},
                                {"email", "b@example.org"},
                                {"description", "Line one\tLine two\tLine three"},
                                {"portnumber", "5011"},
                                {"secid", "43"}};
    CDirEntryDialog dialog(stored, false, DialogColours::Menu());
    EXPECT_EQ(dialog.windowTitle(), "Shared Directory");
    // Tabs in the stored description are shown as line breaks.
    EXPECT_EQ(dialog.ControlText("description"), "Line one\nLine two\nLine three");
    EXPECT_EQ(dialog.ControlText("location"), "");  // a field the entry lacks
    dialog.SetControlText("location", "Tromsø, Norway");
    dialog.SetControlText("website", "https://studio-b.example.org");
    dialog.show();
    EXPECT_TRUE(test::Snapshot(dialog, "dialog-dir-entry.png"));
    dialog.SetControlText("description", "First\nSecond\nThird");
    ASSERT_EQ(dialog.Validate(), "");
    const DirectoryEntry& e = dialog.Entry();
    // Line breaks go back to tabs when the entry is read.
    EXPECT_EQ(e.at("description"), "First\tSecond\tThird");
    // The entry's own port 5011 is kept, not replaced by 5007; fields without a control, such as
    // id and secid, pass through unchanged.
    EXPECT_EQ(e.at("portnumber"), "5011");  // kept
    EXPECT_EQ(e.at("id"), "42");            // fields the dialog does not show stay
    EXPECT_EQ(e.at("secid"), "43");
}

TEST(DirEntryDialogTest, ControlsAreLimitedAndDisabledForAReadOnlyEntry) {
    test::QtApp();
    for (const char* readOnly : {"0", "1"}) {
        SCOPED_TRACE(readOnly);
        CDirEntryDialog dialog({{"name", "Desk"}, {"readonly", readOnly}}, false, DialogColours::Menu());
        for (const CDirEntryDialog::Field& field : CDirEntryDialog::kFields) {
            SCOPED_TRACE(field.name);
            QWidget* control = dialog.Control(field.name);
            ASSERT_NE(control, nullptr);
            // Each control is enabled exactly when readonly is "0".
            EXPECT_EQ(control->isEnabled(), *readOnly == '0');
            // Typing more than the limit keeps the limit.
            dialog.SetControlText(field.name, QString(field.limit + 20, 'x'));
            EXPECT_EQ(dialog.ControlText(field.name).size(), field.limit);
        }
    }
    // secid has no control, so Control returns nullptr.
    EXPECT_EQ(CDirEntryDialog({}, false, DialogColours::Menu()).Control("secid"), nullptr);
}

// ---- the details and the About box ---------------------------------------

TEST(DirEntryDetailsDialogTest, ShowsTheFieldsReadOnlyWithTheButtonsOfItsUse) {
    test::QtApp();
    const DirectoryEntry entry{{"name", "Reporter"},
                               {"location", "Oslo"},
                               {"description", "a\tb\tc"},
                               {"email", ""},
                               {"website", "https://reporter.example.org"}};
    // A dialog made for choosing has Use and Cancel; one made for viewing only has Close.
    for (bool choosing : {true, false}) {
        SCOPED_TRACE(choosing);
        CDirEntryDetailsDialog details(entry, choosing, DialogColours::Page());
        details.show();
        EXPECT_TRUE(
            test::Snapshot(details, choosing ? "dialog-dir-details.png" : "dialog-dir-details-close.png"));
        EXPECT_EQ(details.windowTitle(), "Shared Directory Entry Information");
        EXPECT_EQ(details.Shown("name"), "Reporter");
        EXPECT_EQ(details.Shown("description"), "a\nb\nc");
        EXPECT_EQ(details.Shown("email"), "");
        // Every line edit and plain-text edit in the dialog is read-only.
        for (QLineEdit* edit : details.findChildren<QLineEdit*>()) EXPECT_TRUE(edit->isReadOnly());
        for (QPlainTextEdit* edit : details.findChildren<QPlainTextEdit*>()) EXPECT_TRUE(edit->isReadOnly());
        EXPECT_EQ(details.UseButton() != nullptr, choosing);
        EXPECT_EQ(details.CancelButton() != nullptr, choosing);
        EXPECT_EQ(details.CloseButton() != nullptr, !choosing);
        (choosing ? details.UseButton() : details.CloseButton())->click();
        EXPECT_EQ(details.result(), choosing ? QDialog::Accepted : QDialog::Rejected);
    }
}

TEST(AboutDialogTest, NamesTheProductVersionAndWebSite) {
    test::QtApp();
    CAboutDialog about(DialogColours::Menu());
    EXPECT_EQ(about.windowTitle(), "Kestrel Marlin FREE");
    EXPECT_EQ(about.Version().text(), "V1.8f. (11-Jan-2021)");
    // The link points to kWebAddress from the build identity.
    EXPECT_EQ(about.Link().Address().toStdString(), kWebAddress);
    about.show();
    EXPECT_TRUE(test::Snapshot(about, "dialog-about.png"));
    // OK hides the box with result Accepted.
    about.OkButton().click();
    EXPECT_FALSE(about.isVisible());
    EXPECT_EQ(about.result(), QDialog::Accepted);
}

// ---- the search's rules, without a server ---------------------------------

// The texts of one column of the result list, top to bottom.
std::vector<std::string> Column(QTreeWidget& list, int column) {
    std::vector<std::string> texts;
    for (int i = 0; i < list.topLevelItemCount(); ++i)
        texts.push_back(list.topLevelItem(i)->text(column).toStdString());
    return texts;
}

TEST(DirSearchSortTest, KeysCountTheGreaterTextsAndTheDirectionTurnsThem) {
    // Each case lists texts and the indices in display order: up, {delta, Alpha, charlie, bravo}
    // compares as alpha, bravo, charlie, delta, giving 1, 3, 2, 0, and down is that reversed;
    // equal lower-case texts keep their input order, so b, A, a, B gives 1, 2, 0, 3; byte order
    // puts "1z" before "a" before "ab".
    struct Case {
        const char* label;
        std::vector<std::string> texts;
        // With index set the texts are numbers, and direction 0 puts the largest first: "3" (1),
        // "2" (3), "1" (2), "0" (0).
        bool index;
        int direction;
        std::vector<int> order;
    } cases[] = {
        {"texts up", {"delta", "Alpha", "charlie", "bravo"}, false, 0, {1, 3, 2, 0}},
        {"texts down", {"delta", "Alpha", "charlie", "bravo"}, false, 1, {0, 2, 3, 1}},
        // Equal texts (in lower case) keep their order.
        {"ties", {"b", "A", "a", "B"}, false, 0, {1, 2, 0, 3}},
        // Byte-wise: digits before letters, a shorter text before a longer.
        {"bytes", {"ab", "a", "1z", "b"}, false, 0, {2, 1, 0, 3}},
        // The Index column: direction 0 from the largest number down.
        {"index 0", {"0", "3", "1", "2"}, true, 0, {1, 3, 2, 0}},
        {"index 1", {"0", "3", "1", "2"}, true, 1, {0, 2, 3, 1}},
        {"empty", {}, false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(CDirSearchDialog::SortOrder(c.texts, c.index, c.direction), c.order);
    }
}

// Each test gets a fresh temporary folder with its own registry file, so stored layouts never leak
// between tests.
class DirSearchDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::QtApp();
        ASSERT_TRUE(folder_.Made());
        registry_ = std::make_unique<CRegistryKey>((folder_.Path() / "registry.ini").string());
        ASSERT_TRUE(registry_->Open());
    }
    test::TempFolder folder_{"kestrel-ui-dirsearch"};
    std::unique_ptr<CRegistryKey> registry_;
};

TEST_F(DirSearchDialogTest, SearchNeedsTwoCharactersAndAnActiveDirectory) {
    // A service with the default config is never contacted here, since no search in this test
    // starts.
    CDirectoryService service(DirectoryClientConfig{});
    struct Case {
        bool active;
        const char* text;
        bool searchEnabled;
    } cases[] = {
        {true, "", false}, {true, "a", false}, {true, "ab", true}, {true, "a%", true}, {false, "", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.active ? "active " : "inactive ") + c.text);
        CDirSearchDialog dialog(&service, c.active, *registry_, "inet", false, DialogColours::Page());
        EXPECT_EQ(dialog.SearchText().isEnabled(), c.active);
        dialog.SearchText().setText(QString::fromUtf8(c.text));
        EXPECT_EQ(dialog.SearchButton().isEnabled(), c.searchEnabled);
        EXPECT_FALSE(dialog.UseButton().isEnabled());
        // A text too short is not searched even when asked.
        if (!c.searchEnabled) {
            // Calling Search directly bypasses the disabled button and still starts nothing.
            dialog.Search();
            EXPECT_FALSE(dialog.Searching());
        }
    }
    // The fifth argument set to true turns Cancel into Create Entry Manually.
    CDirSearchDialog manual(&service, true, *registry_, "inet", true, DialogColours::Page());
    EXPECT_EQ(manual.CancelButton().text(), "Create Entry Manually");
    CDirSearchDialog plain(&service, true, *registry_, "inet", false, DialogColours::Page());
    EXPECT_EQ(plain.CancelButton().text(), "Cancel");
    EXPECT_EQ(plain.windowTitle(), "Search the Shared Directory");
    EXPECT_EQ(plain.FieldCombo().currentText(), "Name");
    // Three search fields with Name first; index 1 is the location field used in the server test.
    EXPECT_EQ(plain.FieldCombo().count(), 3);
}

TEST_F(DirSearchDialogTest, ResultsAreListedSortedAndOneIsUsed) {
    // Without a service and with the directory inactive, ShowResults still fills the list.
    CDirSearchDialog dialog(nullptr, false, *registry_, "inet", false, DialogColours::Page());
    dialog.ShowResults({
        {{"id", "11"},
         {"name", "delta"},
         {"location", "Oslo"},
         {"email", "d@x.org"},
         {"description", "one\ttwo"}},
        {{"id", "12"}, {"name", "Alpha"}, {"location", "Bergen"}, {"invisible", "1"}},
        {{"id", "13"}, {"name", "charlie"}, {"location", "Aalborg"}, {"temp", "1"}},
        {{"id", "14"}, {"name", "bravo"}, {"location", "Bergen"}, {"invisible", "0"}, {"website", "b.org"}},
    });
    QTreeWidget& list = dialog.List();
    // The invisible one is left out; by name, from the smallest up.
    EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"bravo", "charlie", "delta"}));
    // The hidden Index column holds each row's position in the vector given to ShowResults: bravo
    // 3, charlie 2, delta 0, with position 1 left out.
    EXPECT_EQ(Column(list, 4), (std::vector<std::string>{"3", "2", "0"}));
    EXPECT_EQ(Column(list, 3), (std::vector<std::string>{"b.org", "", ""}));
    ASSERT_EQ(list.topLevelItemCount(), 3);
    // The description, tabs turned into line breaks, is the tooltip of column 1 on delta's row.
    EXPECT_EQ(list.topLevelItem(2)->toolTip(1), "one\ntwo");
    EXPECT_TRUE(list.header()->isSectionHidden(CDirSearchDialog::kIndexColumn));

    // A click on the column already sorted reverses it; another column starts ascending. On
    // location: Aalborg (charlie), Bergen (bravo), Oslo (delta); on Index: 3 bravo, 2 charlie, 0
    // delta, then reversed.
    struct Step {
        int column;
        std::vector<std::string> names;
    } steps[] = {
        {0, {"delta", "charlie", "bravo"}},  // the column sorted on: reversed
        {0, {"bravo", "charlie", "delta"}}, {1, {"charlie", "bravo", "delta"}},  // Aalborg, Bergen, Oslo
        {4, {"bravo", "charlie", "delta"}},  // the Index column, from the largest down
        {4, {"delta", "charlie", "bravo"}},
    };
    for (const Step& s : steps) {
        dialog.SortBy(s.column);
        EXPECT_EQ(Column(list, 0), s.names) << "column " << s.column;
    }
    // Selecting enables Use; the selection follows its row through a sort.
    EXPECT_FALSE(dialog.UseButton().isEnabled());
    // After the last step the order is delta, charlie, bravo, so row 1 is charlie.
    list.setCurrentItem(list.topLevelItem(1));  // charlie
    EXPECT_TRUE(dialog.UseButton().isEnabled());
    // Sorting by location moves charlie to row 0, yet it stays the current item.
    dialog.SortBy(1);
    ASSERT_NE(list.currentItem(), nullptr);
    EXPECT_EQ(list.currentItem()->text(0), "charlie");
    dialog.UseButton().click();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    // Chosen returns the whole entry behind the selected row, here id 13.
    EXPECT_EQ(dialog.Chosen().at("id"), "13");
}

TEST_F(DirSearchDialogTest, DoubleClickShowsTheDetailsWhoseUseEndsTheSearch) {
    CDirSearchDialog dialog(nullptr, false, *registry_, "inet", false, DialogColours::Page());
    dialog.ShowResults({{{"id", "21"}, {"name", "One"}}, {{"id", "22"}, {"name", "Two"}}});
    dialog.show();
    for (bool use : {false, true}) {
        QString seen;
        // The details open modally inside the signal emission, so a timer answers them from within
        // the nested loop, first with Cancel and then with Use.
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [poll, use, &seen] {
            auto* details = qobject_cast<CDirEntryDetailsDialog*>(QApplication::activeModalWidget());
            if (!details) return;
            seen = details->Shown("name");
            (use ? details->UseButton() : details->CancelButton())->click();
            poll->deleteLater();
        });
        poll->start(10);
        QTreeWidgetItem* two = dialog.List().topLevelItem(1);
        // Emitting itemDoubleClicked stands in for the user's double-click on the second row.
        emit dialog.List().itemDoubleClicked(two, 0);
        EXPECT_EQ(seen, "Two");
        // Cancel returns to the search, which stays visible; Use in the details also accepts and
        // hides the search.
        EXPECT_EQ(dialog.isVisible(), !use);
    }
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Chosen().at("id"), "22");
}

TEST_F(DirSearchDialogTest, PlaceSizeColumnsAndSortAreKept) {
    struct Case {
        const char* label;
        int width, height;  // stored; 0 x 0: none
        bool layout;        // the dialog lays itself out
    } cases[] = {{"none stored", 0, 0, true}, {"stored", 700, 420, false}, {"too small", 200, 100, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        registry_->SetDirSearchXPos(40);
        registry_->SetDirSearchYPos(30);
        registry_->SetDirSearchWidth(c.width);
        registry_->SetDirSearchHeight(c.height);
        CDirSearchDialog dialog(nullptr, false, *registry_, "inet", false, DialogColours::Page());
        // The dialog is never smaller than its minimum size, so 200 × 100 is enlarged.
        EXPECT_GE(dialog.width(), CDirSearchDialog::kMinWidth);
        EXPECT_GE(dialog.height(), CDirSearchDialog::kMinHeight);
        // With a stored size the stored position 40, 30 is used; with none the dialog places
        // itself.
        if (!c.layout) {
            EXPECT_EQ(dialog.geometry().topLeft(), QPoint(40, 30));
        }
        // Only width is checked against the minimum; where it passes, the stored size is used
        // exactly.
        if (c.width >= CDirSearchDialog::kMinWidth) {
            EXPECT_EQ(dialog.size(), QSize(c.width, c.height));
        }
    }

    // A first dialog: the default widths; its changes are stored at close.
    {
        // No column layout has been stored yet, so the header starts with kDefaultWidths.
        CDirSearchDialog dialog(nullptr, false, *registry_, "inet", false, DialogColours::Page());
        QHeaderView& header = *dialog.List().header();
        for (int i = 0; i < CDirSearchDialog::kColumns; ++i)
            EXPECT_EQ(header.sectionSize(i), CDirSearchDialog::kDefaultWidths[i]) << i;
        dialog.setGeometry(60, 50, 640, 380);
        header.resizeSection(1, 200);
        // The Web column, logical 3, is moved to the first visual place.
        header.moveSection(header.visualIndex(3), 0);  // Web first
        // Sorting twice on column 2 leaves it descending, direction 1.
        dialog.SortBy(2);
        dialog.SortBy(2);
        // Closing with reject() still stores the geometry, columns and sort.
        dialog.reject();
    }
    EXPECT_EQ(registry_->GetDirSearchList(), 1);
    EXPECT_EQ(registry_->GetDirSearchWidth(), 640);
    EXPECT_EQ(registry_->GetDirSearchHeight(), 380);
    EXPECT_EQ(registry_->GetDirSearchListColumnWidth(1), 200);
    // The hidden Index column is stored with width 0.
    EXPECT_EQ(registry_->GetDirSearchListColumnWidth(4), 0);
    // Visual slot 0 now holds logical column 3.
    EXPECT_EQ(registry_->GetDirSearchListColumnOrder(0), 3);
    EXPECT_EQ(registry_->GetDirSearchListSortColumn(), 2);
    EXPECT_EQ(registry_->GetDirSearchListSortDirection(), 1);
    // The next one opens as it was left.
    {
        CDirSearchDialog dialog(nullptr, false, *registry_, "inet", false, DialogColours::Page());
        const QHeaderView& header = *dialog.List().header();
        EXPECT_EQ(dialog.size(), QSize(640, 380));
        EXPECT_EQ(header.sectionSize(1), 200);
        EXPECT_EQ(header.logicalIndex(0), 3);
        EXPECT_EQ(header.sectionSize(4), 0);
        EXPECT_EQ(dialog.SortColumn(), 2);
        EXPECT_EQ(dialog.SortDirection(), 1);
    }
    // An order that does not name each column once is not taken.
    registry_->SetDirSearchListColumnOrder(1, 3);
    // Slot 1 now also names column 3, so the stored order names a column twice and is ignored in
    // favour of the identity order; sort column 9 does not exist and falls back to 0.
    registry_->SetDirSearchListSortColumn(9);
    CDirSearchDialog dialog(nullptr, false, *registry_, "inet", false, DialogColours::Page());
    for (int v = 0; v < CDirSearchDialog::kColumns; ++v)
        EXPECT_EQ(dialog.List().header()->logicalIndex(v), v);
    EXPECT_EQ(dialog.SortColumn(), 0);
}

// ---- against kestrel-directory --------------------------------------------

// A loopback TCP port that refuses connections: bound, never listening.
class RefusingPort {
public:
    // Binding to port 0 lets the kernel pick a free loopback port, which getsockname reads back;
    // as listen is never called, connects to it are refused. On any failure port_ stays 0.
    RefusingPort() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    // Closing the socket frees the port.
    ~RefusingPort() {
        if (fd_ >= 0) close(fd_);
    }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Runs kestrel-directory as a child process on loopback and points this process's registry and
// settings files into the test's private folder.
class DirectoryServerDialogsTest : public testing::PrivateFolderTest {
protected:
    void SetUp() override {
        testing::PrivateFolderTest::SetUp();
        test::QtApp();
        // The directory service's client reads the process-wide files.
        CRegistryKey::SetStorePath(Path("registry.ini"));
        CSettings::SetDefaultPath(Path("KestrelFree.Ini"));
        registry_ = std::make_unique<CRegistryKey>(Path("registry.ini"));
        ASSERT_TRUE(registry_->Open());
    }
    void TearDown() override {
        // The notifier watches the service's descriptor, so it is destroyed before the service.
        notifier_.reset();
        service_.reset();
        CRegistryKey::SetStorePath("");
        CSettings::SetDefaultPath("");
        // The server is stopped with SIGTERM only if it was started and still runs, and is waited
        // for up to 30 s.
        if (server_.Pid() > 0 && !server_.HasEnded()) {
            kill(server_.Pid(), SIGTERM);
            server_.WaitFor(30s);
        }
    }

    // Starts kestrel-directory on a free loopback port; its port.
    int StartServer() {
        // The server's INI names loopback as the version server.
        std::ofstream(Path("directory.ini")) << "[Servers]\nVersionServer=127.0.0.1\n";
        // Port 0 lets the server pick its port, which it prints to directory.out; a failed start
        // returns 0.
        if (!server_.Start(KESTREL_DIRECTORY_EXE,
                           {"--address", "127.0.0.1", "--port", "0", "--database", Path("directory.db"),
                            "--ini", Path("directory.ini")},
                           dir_.string(), {}, Path("directory.out"), Path("directory.err")))
            return 0;
        int port = 0;
        testing::WaitUntil(
            [&] {
                const std::string out = testing::ReadFile(Path("directory.out"));
                const size_t at = out.find("listening on 127.0.0.1:");
                if (at == std::string::npos || out.find('\n', at) == std::string::npos) return false;
                port = std::atoi(out.c_str() + at + 23);
                return true;
            },
            30s);
        return port;
    }
    static DirectoryClientConfig Config(int port) {
        DirectoryClientConfig config;
        // Directory, update and version server all point to loopback on the same port.
        config.DirectoryServer = config.UpdateServer = config.VersionServer = "127.0.0.1";
        config.Port = port;
        return config;
    }
    // The directory service of this codec, its completions run by the event loop.
    CDirectoryService& Service(int port) {
        service_ = std::make_unique<CDirectoryService>(Config(port));
        // Each time the service's descriptor is readable, the event loop runs its completions, so
        // answers arrive while Until or a modal loop spins.
        notifier_ = std::make_unique<QSocketNotifier>(service_->Fd(), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated,
                         [this] { service_->RunCompletions(); });
        return *service_;
    }
    // Registers a user of another codec (files of its own).
    uint32_t RegisterOther(int port, const DirectoryEntry& entry) {
        // Each call uses new files, other0, other1 and so on, so each registration is a separate
        // codec with its own id.
        const std::string tag = "other" + std::to_string(others_++);
        CRegistryKey registry(Path(tag + ".reg"));
        CSettings settings(Path(tag + ".Ini"));
        if (!registry.Open()) return 0;
        CDirectoryClient client(Config(port), registry, settings);
        // Returns 0 when the registry cannot be opened or storing fails, otherwise the id the
        // server gave.
        return client.StoreOwnEntry(entry, false) ? client.MyId() : 0;
    }
    // What another codec finds when it searches the name.
    std::vector<DirectoryEntry> Find(int port, const std::string& name) {
        CRegistryKey registry(Path("finder.reg"));
        CSettings settings(Path("finder.Ini"));
        EXPECT_TRUE(registry.Open());
        CDirectoryClient client(Config(port), registry, settings);
        std::vector<DirectoryEntry> found;
        // A Finder entry is stored first, since a codec's own entry makes the directory active for
        // it.
        EXPECT_TRUE(
            client.StoreOwnEntry({{"name", "Finder"}, {"email", "f@example.org"}, {"active", "1"}}, false));
        // Searches the name field among inet entries.
        EXPECT_TRUE(client.Search(name, "name", "inet", found));
        return found;
    }
    // Runs the entry dialog of a Your Entry run: sets the texts, then OK (or
    // Cancel); returns what the dialog showed in its name field.
    QString AnswerEntryDialog(CYourEntry& run, const std::map<std::string, QString>& texts, bool ok) {
        // Waits until the run has made and shown its dialog; "<no dialog>" makes the caller's
        // comparison fail visibly.
        if (!Until([&] { return run.Dialog() != nullptr && run.Dialog()->isVisible(); }))
            return "<no dialog>";
        CDirEntryDialog& dialog = *run.Dialog();
        // Read before any text is set, so this is what the dialog showed on opening, as
        // name|description.
        const QString shown = dialog.ControlText("name") + "|" + dialog.ControlText("description");
        for (const auto& [field, text] : texts) dialog.SetControlText(field, text);
        if (ok) {
            // accept() validates as in the entry tests; reject() closes without storing.
            dialog.accept();
        } else {
            dialog.reject();
        }
        return shown;
    }

    testing::ChildProcess server_;
    std::unique_ptr<CRegistryKey> registry_;
    std::unique_ptr<CDirectoryService> service_;
    std::unique_ptr<QSocketNotifier> notifier_;
    // Counts registrations so each gets its own file names.
    int others_ = 0;
};

TEST_F(DirectoryServerDialogsTest, YourEntryRegistersAndEditsTheOwnEntry) {
    const int port = StartServer();
    ASSERT_NE(port, 0);
    // The gone flag is set so the test can see that storing the entry clears it.
    registry_->SetDirGone(true);
    QWidget window;
    CYourEntry run(Service(port), *registry_, &window);
    // The spies record each emission of Stored and Finished with its arguments.
    QSignalSpy stored(&run, &CYourEntry::Stored);
    QSignalSpy finished(&run, &CYourEntry::Finished);

    // Not registered yet: an empty dialog; OK registers the entry.
    ASSERT_TRUE(run.Run(false, false));
    // A second Run is refused while the first one's dialog is open.
    EXPECT_FALSE(run.Run(false, false)) << "one run at a time";
    EXPECT_EQ(AnswerEntryDialog(run,
                                {{"name", "Studio North"},
                                 {"email", "north@example.org"},
                                 {"location", "Tromsø"},
                                 {"description", "Morning show\nDesk 2\nAsk for Kari"}},
                                true),
              "|");
    // Up to 20000 ms for the round trip to the server.
    ASSERT_TRUE(Until([&] { return finished.count() == 1; }, 20000));
    ASSERT_EQ(stored.count(), 1);
    // Stored's first argument is true once the entry has been stored.
    EXPECT_TRUE(stored.at(0).at(0).toBool());  // the directory is active for the user now
    const int id = registry_->GetGlobalID();
    EXPECT_NE(id, 0);
    EXPECT_EQ(registry_->GetDirGone(), 0);

    std::vector<DirectoryEntry> found = Find(port, "North");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].at("id"), std::to_string(id));
    EXPECT_EQ(found[0].at("location"), "Tromsø");
    // The line breaks typed into the dialog reach the server as tabs, and the port defaults to
    // 5007.
    EXPECT_EQ(found[0].at("description"), "Morning show\tDesk 2\tAsk for Kari");
    EXPECT_EQ(found[0].at("portnumber"), "5007");
    EXPECT_EQ(found[0].at("useinet"), "1");

    // Again: the dialog shows the stored entry; Cancel stores nothing.
    ASSERT_TRUE(run.Run(false, true));
    // The second run shows the stored entry with its tabs as line breaks; the typed name is thrown
    // away by Cancel.
    EXPECT_EQ(AnswerEntryDialog(run, {{"name", "Studio Cancelled"}}, false),
              "Studio North|Morning show\nDesk 2\nAsk for Kari");
    ASSERT_TRUE(Until([&] { return finished.count() == 2; }));
    // Cancel still ends the run with Finished but emits no Stored.
    EXPECT_EQ(stored.count(), 1);
    // A change is stored under the same id.
    ASSERT_TRUE(run.Run(false, true));
    AnswerEntryDialog(run, {{"name", "Studio North 2"}}, true);
    ASSERT_TRUE(Until([&] { return finished.count() == 3; }, 20000));
    EXPECT_EQ(stored.count(), 2);
    found = Find(port, "North 2");
    ASSERT_EQ(found.size(), 1u);
    // The changed entry keeps the id of the first registration.
    EXPECT_EQ(found[0].at("id"), std::to_string(id));
    EXPECT_TRUE(Find(port, "Cancelled").empty());
}

TEST_F(DirectoryServerDialogsTest, YourEntrySaysSoWhenTheDirectoryCannotBeReached) {
    RefusingPort refusing;
    ASSERT_NE(refusing.Port(), 0);
    QWidget window;
    CYourEntry run(Service(refusing.Port()), *registry_, &window);
    QSignalSpy stored(&run, &CYourEntry::Stored);
    QSignalSpy finished(&run, &CYourEntry::Finished);
    ASSERT_TRUE(run.Run(false, false));
    QString message;
    // Arranged before OK so the error box that follows is answered and its text kept.
    AnswerNextBox(QMessageBox::Ok, &message);
    AnswerEntryDialog(run, {{"name", "Nobody"}, {"email", "nobody@example.org"}}, true);
    ASSERT_TRUE(Until([&] { return finished.count() == 1; }, 20000));
    EXPECT_EQ(message, CYourEntry::kNoConnection);
    EXPECT_EQ(stored.count(), 0);
    // Nothing was stored, so no id was saved.
    EXPECT_EQ(registry_->GetGlobalID(), 0);
}

TEST_F(DirectoryServerDialogsTest, SearchFindsTheEntriesOfOtherCodecs) {
    const int port = StartServer();
    ASSERT_NE(port, 0);
    for (const DirectoryEntry& e : std::vector<DirectoryEntry>{
             {{"name", "Studio North"}, {"location", "Tromsø"}, {"email", "n@example.org"}},
             {{"name", "studio south"}, {"location", "Kristiansand"}, {"description", "Evening\tnews"}},
             {{"name", "StudioX"}, {"location", "Bergen"}},
             {{"name", "Studio Hidden"}, {"invisible", "1"}},
             {{"name", "Reporter"}, {"location", "Studio building"}}}) {
        DirectoryEntry entry = e;
        // Every entry is made active and usable for inet before it is stored.
        entry["active"] = entry["useinet"] = "1";
        ASSERT_NE(RegisterOther(port, entry), 0u);
    }
    // This codec's own entry makes the directory active for it.
    ASSERT_NE(RegisterOther(port, {{"name", "Me"}, {"active", "1"}}), 0u);
    std::rename(Path("other5.reg").c_str(), Path("registry.ini").c_str());

    CDirSearchDialog dialog(&Service(port), true, *registry_, "inet", false, DialogColours::Page());
    dialog.show();
    // "Studio%" is sent as "Studio ": StudioX does not match.
    dialog.SearchText().setText("Studio%");
    ASSERT_TRUE(dialog.SearchButton().isEnabled());
    // The search runs asynchronously: Searching is true and the button disabled until the answer
    // comes.
    dialog.SearchButton().click();
    EXPECT_TRUE(dialog.Searching());
    EXPECT_FALSE(dialog.SearchButton().isEnabled());
    ASSERT_TRUE(Until([&] { return !dialog.Searching(); }, 20000));
    EXPECT_TRUE(dialog.SearchButton().isEnabled());
    // Studio Hidden is invisible and Reporter matches by location only, so two rows remain, sorted
    // without case.
    EXPECT_EQ(Column(dialog.List(), 0), (std::vector<std::string>{"Studio North", "studio south"}));
    EXPECT_EQ(Column(dialog.List(), 1), (std::vector<std::string>{"Tromsø", "Kristiansand"}));
    ASSERT_EQ(dialog.List().topLevelItemCount(), 2);
    // The description, tabs turned into line breaks, is the tooltip of column 0 on south's row.
    EXPECT_EQ(dialog.List().topLevelItem(1)->toolTip(0), "Evening\nnews");
    EXPECT_TRUE(test::Snapshot(dialog, "dialog-dir-search.png"));

    // By location.
    dialog.FieldCombo().setCurrentIndex(1);
    // Field index 1 is location; "studio" matches Reporter's "Studio building" without regard to
    // case.
    dialog.SearchText().setText("studio");
    dialog.Search();
    ASSERT_TRUE(Until([&] { return !dialog.Searching(); }, 20000));
    EXPECT_EQ(Column(dialog.List(), 0), (std::vector<std::string>{"Reporter"}));

    dialog.List().setCurrentItem(dialog.List().topLevelItem(0));
    dialog.UseButton().click();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Chosen().at("name"), "Reporter");
    // The chosen entry carries the id the server gave it.
    EXPECT_NE(dialog.Chosen().at("id"), "");
}

TEST_F(DirectoryServerDialogsTest, AFailedSearchSaysSoAndTheDialogStaysOpen) {
    RefusingPort refusing;
    ASSERT_NE(refusing.Port(), 0);
    CDirSearchDialog dialog(&Service(refusing.Port()), true, *registry_, "inet", false,
                            DialogColours::Page());
    dialog.show();
    dialog.SearchText().setText("Studio");
    QString message;
    // The error box is modal, so its answer is arranged before the search starts.
    AnswerNextBox(QMessageBox::Ok, &message);
    dialog.Search();
    // Waits for both the end of the search and the error box.
    ASSERT_TRUE(Until([&] { return !dialog.Searching() && !message.isEmpty(); }, 20000));
    EXPECT_EQ(message, CDirSearchDialog::kNoConnection);
    EXPECT_TRUE(dialog.isVisible());
    // A failed search leaves the list empty.
    EXPECT_EQ(dialog.List().topLevelItemCount(), 0);
    EXPECT_TRUE(dialog.SearchButton().isEnabled());  // may be tried again
}

}  // namespace
}  // namespace kestrel
