/*
 * Hands the typed mask to the main form unless it is empty.
 */
#include "form/maskform.h"

#include "form/mainform.h"

namespace sw {

void MaskForm::Button1Click()
{
    if (!edtfmask.empty())
        m_mainForm.appendMask(edtfmask);
}

} // namespace sw
