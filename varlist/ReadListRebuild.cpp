#include "ReadListRebuild.h"
