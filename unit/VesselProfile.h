#pragma once
// Vessel profiles: the static data of one vessel in a small JSON file that
// people can read and edit, written by the window's File menu and read by the
// window and tovrin-ctl. Loading fills the input fields; nothing is sent.

#include <QByteArray>
#include <QString>
#include <optional>

#include "UnitStatic.h"

struct TVesselProfile {
    std::optional<int> MMSI;
    std::optional<QString> ShipsName;
    std::optional<QString> CallSign;
    std::optional<int> TypeIndex;  // index in VesselTypeList()
    std::optional<int> A, B, C, D;
};

// The profile of a validated own-ship record, indented JSON with a final newline.
QByteArray WriteVesselProfile(const TOwnShip& ship);
// Reads a profile; every key is optional. False with a reason in `error` when
// the text is not a JSON object, a value has the wrong kind, a number is not
// a whole number, or the type code is not in the type list. Ranges are left to
// the save button's validation.
bool ReadVesselProfile(const QByteArray& data, TVesselProfile& out, QString& error);
// Index of the type item whose code is `code`; -1 when the list has none.
int VesselTypeIndexOf(int code);
