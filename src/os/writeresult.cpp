/*
 * Builds failed results from a system error number: the number stays readable, its text goes into
 * the reason.
 */
#include "os/writeresult.h"

#include "os/oserror.h"

namespace sw::plat {

WriteResult WriteResult::failed(int osError) { return WriteResult(Kind::Failed, osError, osErrorText(osError)); }

WriteResult WriteResult::failed(const char* what, int osError)
{
    return WriteResult(Kind::Failed, osError, std::string(what) + " (" + osErrorText(osError) + ")");
}

} // namespace sw::plat
