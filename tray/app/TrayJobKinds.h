// Plugs the tray's download kinds into the job manager.
#pragma once

void RegisterTrayDownloadJobs();
