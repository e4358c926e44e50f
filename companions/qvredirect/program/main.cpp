// qvredirect: started by the desktop for a "tarnby://" address ("--url <URL>"), with
// "-maintenance" at login, or with nothing; does one thing and ends.
#include <string>
#include <vector>

#include "companions/qvredirect/LinuxRedirectPlatform.h"
#include "companions/qvredirect/QvRedirect.h"

int main(int argc, char** argv) {
    ZT::LinuxRedirectPlatform platform(ZT::QvRedirect::ownProgramPath());
    ZT::QvRedirect redirect(platform);
    return redirect.run(std::vector<std::string>(argv, argv + argc));
}
