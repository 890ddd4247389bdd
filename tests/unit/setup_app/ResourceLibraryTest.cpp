/*
 * Tests how Setup finds and reads its language resource libraries: the order of candidate .rcc
 * paths for a user and a system language, the contents of the built libraries, the choice of the
 * first candidate that loads, and the dialog-template parser. ResourceLibrary::Current() is one
 * shared library across all tests, so loading in one test affects what the next one sees.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <map>
#include <set>

#include "ResourceLibrary.h"

using namespace setup;

namespace {

// The tag lookup handed to ResourceCandidates; an id without an entry gives an empty tag.
QString Abbrev(unsigned lang) {
    static const std::map<unsigned, QString> names = {
        {0x0409, "ENU"}, {0x0009, "ENU"}, {0x0407, "DEU"}, {0x0007, "DEU"},
        {0x0807, "DES"}, {0x040C, "FRA"}, {0x000C, "FRA"}};
    const auto it = names.find(lang);
    return it == names.end() ? QString() : it->second;
}

// As the rows show, candidates come in this order: the user language, its primary language, the
// system language, then LOC, with each tag listed once. 0x0807 gives DES and then DEU, 0x0409
// given twice gives ENU once, and the unknown 0x0999 is skipped. The program's extension is
// dropped, but a dot in a directory name stays.
TEST(ResourceLibrary, CandidateOrder) {
    struct Case {
        QString program;
        unsigned user, system;
        QStringList expected;
    } cases[] = {
        {"/opt/t/Setup", 0x0409, 0x0409, {"/opt/t/SetupENU.rcc", "/opt/t/SetupLOC.rcc"}},
        {"/opt/t/Setup.bin", 0x0807, 0x040C,
         {"/opt/t/SetupDES.rcc", "/opt/t/SetupDEU.rcc", "/opt/t/SetupFRA.rcc",
          "/opt/t/SetupLOC.rcc"}},
        {"/o.d/Setup", 0x0999, 0x0407, {"/o.d/SetupDEU.rcc", "/o.d/SetupLOC.rcc"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResourceCandidates(c.program, c.user, c.system, Abbrev), c.expected)
            << c.program.toStdString();
}

// The libraries the build makes: every resource Setup asks for is there.
class BuiltLibrary : public ::testing::TestWithParam<const char*> {};

TEST_P(BuiltLibrary, HasEveryResourceSetupUses) {
    int argc = 0;
    // A GUI application must exist before icons and bitmaps are read.
    QGuiApplication app(argc, nullptr);
    const QString path = QString(TOVRIN_BIN_DIR) + "/Setup" + GetParam() + ".rcc";
    // Runs only where the build has made this language's library.
    if (!QFileInfo::exists(path)) GTEST_SKIP() << "not built: " << path.toStdString();
    ResourceLibrary& lib = ResourceLibrary::Current();
    ASSERT_TRUE(lib.load(path));
    // Every string id Setup reads must be non-empty in every language.
    for (int id : {140, 141, 145, 146, 147, 148, 155, 157, 158, 160, 163, 170, 174, 175, 179, 180,
                   181, 189, 204, 206, 207, 208, 209, 210, 211, 213, 214, 215, 216, 219, 220})
        EXPECT_FALSE(lib.string(id).isEmpty()) << id;
    // The finish page's note names the user and the group.
    EXPECT_TRUE(lib.string(219).contains("%1") && lib.string(219).contains("%2"));
    EXPECT_TRUE(lib.string(220).contains("%1"));
    // Exactly one %s, since the action line fills in one file name.
    EXPECT_EQ(lib.string(206).count("%s"), 1);
    EXPECT_FALSE(lib.icon(110).isNull());
    EXPECT_FALSE(lib.bitmap(120).isNull());
    EXPECT_FALSE(lib.bitmap(121).isNull());
    // For each dialog, every control id Setup looks up and its kind; the whole map is compared, so
    // an extra or a missing control fails too.
    const std::map<int, std::map<int, QString>> controls = {
        {130, {{1008, "static"}, {1001, "static"}, {1013, "static"}}},
        {131, {{1004, "static"}, {1005, "static"}, {1006, "static"}, {1007, "edit"},
               {1012, "checkbox"}, {1003, "static"}, {1000, "static"}}},
        {132, {{1033, "static"}, {1035, "static"}, {1032, "progress"}, {1031, "static"},
               {1030, "static"}, {1029, "static"}, {1028, "static"}}},
        {133, {{1022, "static"}, {1001, "static"}, {1016, "checkbox"}, {1018, "static"},
               {1023, "static"}}},
    };
    for (const auto& [dialogId, wanted] : controls) {
        const auto t = lib.dialog(dialogId);
        ASSERT_TRUE(t) << dialogId;
        std::map<int, QString> got;
        for (const ControlTemplate& c : t->controls) got[c.id] = c.kind;
        EXPECT_EQ(got, wanted) << dialogId;
    }
    // The licence file named by string 148 lies beside Setup.
    EXPECT_TRUE(QFileInfo::exists(QString(TOVRIN_BIN_DIR) + "/" + lib.string(148)));
    // Unloaded so that the shared library does not carry into later tests.
    lib.unload();
}

INSTANTIATE_TEST_SUITE_P(Languages, BuiltLibrary, ::testing::Values("ENU", "DEU", "LOC"));

TEST(ResourceLibrary, FirstLoadableCandidateWinsAndBadFilesAreRefused) {
    QTemporaryDir dir;
    // A file with a candidate's name that is not a resource file.
    const QString garbage = dir.filePath("SetupENU.rcc");
    QFile f(garbage);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a resource file");
    f.close();
    const QString built = QString(TOVRIN_BIN_DIR) + "/SetupDEU.rcc";
    if (!QFileInfo::exists(built)) GTEST_SKIP() << "resource libraries not built";
    // The missing file and the garbage file are passed over, and the built library's path is
    // returned.
    EXPECT_EQ(LoadResourceLibrary({dir.filePath("SetupXYZ.rcc"), garbage, built}), built);
    EXPECT_TRUE(ResourceLibrary::Current().loaded());
    // With no loadable candidate the result is empty, and the library loaded before is gone, so
    // its strings read empty.
    EXPECT_EQ(LoadResourceLibrary({garbage}), QString());
    EXPECT_FALSE(ResourceLibrary::Current().loaded());
    EXPECT_TRUE(ResourceLibrary::Current().string(175).isEmpty());
}

TEST(ResourceLibrary, TemplateParserRefusesBrokenTemplates) {
    // Refused: malformed JSON, a zero width, and a control with only an id; a complete control
    // maps h to height and keeps hidden.
    EXPECT_FALSE(ParseDialogTemplate("{"));
    EXPECT_FALSE(ParseDialogTemplate(R"({"id":1,"width":0,"height":5,"controls":[]})"));
    EXPECT_FALSE(ParseDialogTemplate(R"({"id":1,"width":5,"height":5,"controls":[{"id":3}]})"));
    const auto t = ParseDialogTemplate(
        R"({"id":1,"width":5,"height":6,"controls":[{"id":3,"kind":"edit","x":1,"y":2,"w":3,"h":4,"hidden":true}]})");
    ASSERT_TRUE(t);
    ASSERT_EQ(t->controls.size(), 1u);
    EXPECT_EQ(t->controls[0].height, 4);
    EXPECT_TRUE(t->controls[0].hidden);
}

}  // namespace
