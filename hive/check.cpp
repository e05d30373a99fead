#include "image.h"
#include "recover.h"
