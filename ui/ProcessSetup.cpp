#include "ui/ProcessSetup.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace coffrix {

void SetUpProcess()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1) {
            // open takes the lowest free number: this one.
            const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (opened != fd)
                std::_Exit(1);  // no /dev/null: nothing safe to run on
        }
    }
    // Open files are counted against a soft limit the process may raise
    // up to its hard one: running out of them in a batch helps no one.
    rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    std::signal(SIGXFSZ, SIG_IGN);
    // A reader of standard output that goes away fails the write that
    // follows, which the job reports; it does not end the program.
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace coffrix
