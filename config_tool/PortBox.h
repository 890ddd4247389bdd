#pragma once
// The port box: a combo box that reports when its list is about to drop down,
// so the ports can be listed again first.

#include <QComboBox>
#include <functional>

class TPortBox : public QComboBox {
public:
    using QComboBox::QComboBox;
    std::function<void()> onDropDown;

    void showPopup() override;
};
