// The Linux tool's registry: the stand-in over hive files (hivereg.h) or the one over Wine's text
// registry files (winereg.h), one of them for a whole run, chosen once its bindings are known.
#ifndef PLATFORM_EITHERREG_H
#define PLATFORM_EITHERREG_H

void useWineRegistry(bool wine);

#endif
