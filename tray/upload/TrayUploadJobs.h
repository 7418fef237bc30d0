// Plugs the tray's upload kinds into the job manager.
#pragma once

void RegisterTrayUploadJobs();
