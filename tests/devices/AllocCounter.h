#pragma once
// The number of operator new calls the calling thread has made so far.
long AllocationsOnThisThread();
