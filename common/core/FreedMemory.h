// The C library allocator's use in both programs: its setting, and freed heap memory given
// back to the system (malloc_trim) once a job's run or the job itself has ended.
#pragma once

// At most four malloc arenas. Called first in main, before any other thread starts.
void UseProgramAllocator();

void ReturnFreedMemory();
