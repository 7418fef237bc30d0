// Gives the pages of freed heap memory back to the system (malloc_trim).
#pragma once

void ReturnFreedMemory();
