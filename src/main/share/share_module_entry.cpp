// The share module's one entry point (shell/share_module.h loads it). Everything else in the
// module is hidden: it keeps its own copies of the code it links.
#include "main/share/direct_share_commands.h"

extern "C" __attribute__((visibility("default"))) zelvan::ShareCommands* zelvan_share_commands_new() {
  return zelvan::make_direct_share_commands().release();
}
