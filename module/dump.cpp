// Placeholder so that the module links while this part is being written; replaced by the real one.
#include "module/module.h"

int cs35l41_amp_dump(int) {
    return 0;
}
