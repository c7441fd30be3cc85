// A black title picture, for builds without the picture's data.
#include "title_data.h"

const title_picture_blocks title_blocks{};
