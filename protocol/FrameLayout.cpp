#include "FrameLayout.h"
