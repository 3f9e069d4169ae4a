#include "VarLists.h"
