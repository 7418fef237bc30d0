// Plugs the tray's job kinds into the job manager: the kind of each request record and the
// job made for it.
#pragma once

void RegisterTrayDownloadJobs();
void RegisterTrayUploadJobs();
