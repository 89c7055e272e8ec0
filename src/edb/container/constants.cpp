#include "edb/container/constants.h"
