#include "hivewrite.h"

#include <gtest/gtest.h>
