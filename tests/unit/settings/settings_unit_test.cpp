// The kept settings file: values come back as written, a value out of range
// falls back to its own default, and a damaged file gives the defaults with
// one line saying why.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "UnitSettings.h"

namespace {

const QStringList kTitles{"Class",     "MMSI",        "Ship Name",   "Call Sign",
                          "SOG",       "COG",         "Latitude",    "Longitude",
                          "Last Report", "Vendor ID", "Bearing",     "Range",
                          "Dimensions", "Vessel Type", "CPA",        "TCPA"};

TUserSettings Defaults() {
    std::array<bool, TUserSettings::kColumns> shown{};
    for (int c = 0; c < 9; ++c) shown[std::size_t(c)] = true;
    return TUserSettings::Defaults(shown);
}

class SettingsFile : public ::testing::Test {
protected:
    void write(const QByteArray& bytes) {
        QDir().mkpath(dir.filePath("tovrin"));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    TUserSettings load() {
        problem.clear();
        return TUserSettings::Load(file, kTitles, Defaults(), &problem);
    }
    QTemporaryDir dir;
    QString file = dir.filePath("tovrin/tovrin-config.conf");
    QString problem;
};

TEST_F(SettingsFile, WhatIsSavedComesBackAndAMissingFileIsNoProblem) {
    EXPECT_EQ(load(), Defaults());
    EXPECT_TRUE(problem.isEmpty());

    TUserSettings s = Defaults();
    s.columnShown[0] = false;
    s.columnShown[13] = true;
    s.columnWidth[2] = 190;
    s.columnOrder = {2, 0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    s.sortColumn = 1;
    s.sortDescending = true;
    s.filterText = "Nord, \"Licht\" = 1";
    s.maxAgeMinutes = 5;
    s.plotRangeNm = 0.75;
    s.plotHeadingUp = true;
    s.plotOpen = true;
    s.plotGeometry = QRect(900, 40, 500, 520);
    s.windowGeometry = QRect(-1200, 30, 700, 480);  // a screen left of the primary one
    s.lastPort = 5;
    ASSERT_TRUE(s.Save(file, kTitles, &problem)) << problem.toStdString();
    EXPECT_EQ(load(), s);
    EXPECT_TRUE(problem.isEmpty());
}

// Each line replaces one value of a good file; only that value falls back.
TEST_F(SettingsFile, AValueOutOfRangeFallsBackToItsDefault) {
    const struct {
        const char* line;
        const char* what;
    } cases[] = {
        {"Widths=Ship Name=0", "width 0"},
        {"Widths=Ship Name=100000", "width 100000"},
        {"Widths=Mast Height=80", "unknown column"},
        {"Widths=Ship Name=wide", "width not a number"},
        {"SortColumn=Mast Height", "unknown sort column"},
        {"MaxAgeMinutes=4", "age not offered"},
        {"MaxAgeMinutes=-1", "negative age"},
        {"[Window]\nLastPort=300", "port beyond 255"},
        {"[Window]\nLastPort=0", "port 0"},
        {"[Window]\nGeometry=@Rect(0 0 100000 400)", "window too wide"},
        {"[Window]\nGeometry=@Rect(0 0 0 0)", "empty window"},
        {"[Window]\nGeometry=somewhere", "not a place"},
        {"[Plot]\nRangeNm=-3", "negative range"},
        {"[Plot]\nHeadingUp=maybe", "not a yes or no"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write(QByteArray("[ReceivedList]\n") + c.line + "\n");
        EXPECT_EQ(load(), Defaults());
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    }
    // Unknown and repeated titles in the lists are passed over; the columns the
    // order does not name follow in their own order.
    write("[ReceivedList]\nColumns=MMSI, Mast Height, MMSI\nOrder=Ship Name, Mast Height, Ship Name, Class\n");
    const TUserSettings s = load();
    std::array<bool, TUserSettings::kColumns> shown{};
    shown[1] = true;
    EXPECT_EQ(s.columnShown, shown);
    EXPECT_EQ(s.columnOrder, (std::array<int, 16>{2, 0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
}

TEST_F(SettingsFile, ADamagedFileGivesTheDefaultsAndSaysWhy) {
    const QByteArray good = "[ReceivedList]\nSortColumn=MMSI\n";
    const struct {
        QByteArray bytes;
        const char* why;
    } cases[] = {
        {good + QByteArray("\0\0\x01\x02garbage", 13), "is not a settings file"},
        {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR", "is not a settings file"},
        {good + "\xff\xfe\xfd", "is not a settings file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        write(c.bytes);
        EXPECT_EQ(load(), Defaults());
        EXPECT_EQ(problem, file + ": " + c.why + "; the defaults are used");
    }
}

TEST_F(SettingsFile, AnUnreadableFileGivesTheDefaultsAndSaysWhy) {
    write("[ReceivedList]\nSortColumn=MMSI\n");
    ASSERT_TRUE(QFile::setPermissions(file, QFileDevice::WriteOwner));
    QFile probe(file);
    if (probe.open(QIODevice::ReadOnly)) {
        // Root reads every file whatever its mode: a folder in the file's place stands in.
        probe.close();
        ASSERT_TRUE(QFile::remove(file));
        ASSERT_TRUE(QDir().mkdir(file));
    }
    EXPECT_EQ(load(), Defaults());
    EXPECT_EQ(problem, file + ": cannot be read; the defaults are used");
}

}  // namespace
