#include "regnames.h"
