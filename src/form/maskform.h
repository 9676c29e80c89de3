// MaskForm: what the add-mask dialog decides, without a toolkit. The main
// form fills its field before each showing; OK appends the field's text,
// when it is not empty, unchanged to the main form's mask list, and the
// dialog then closes. Nothing else is checked: duplicates, blanks and any
// other text go in as typed.
#pragma once

#include <string>

namespace sw {

class MainForm;

// What the add-mask button puts into the field before each showing.
inline constexpr const char* kNewMaskText = "*.*";

class MaskForm {
public:
    explicit MaskForm(MainForm& mainForm) : m_mainForm(mainForm) {}

    // The field's text; the front end writes what the user typed here
    // before it runs a handler.
    std::string edtfmask;

    // OK. The front end closes the dialog afterwards.
    void Button1Click();

private:
    MainForm& m_mainForm;
};

} // namespace sw
