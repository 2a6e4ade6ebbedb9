// Test support: the world the launcher's screens run in.
#include "support/environment.h"

#include "launcher/images.h"
#include "support/sandbox.h"

namespace sandbox {

void LauncherEnvironment::SetUp()
{
    write_register_file();
    write_battery(800);
    make_dir("/usr/gp2x");
    start_display();
    stdout_of(launcher_load_images);
}

} // namespace sandbox
