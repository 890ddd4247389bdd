/*
 * Runs the optional onDropDown callback before the combo box opens its list.
 */
#include "PortBox.h"

void TPortBox::showPopup() {
    if (onDropDown) onDropDown();
    QComboBox::showPopup();
}
