#include "Checksum.h"
