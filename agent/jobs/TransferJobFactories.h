// Registers the job classes of the agent's transfer jobs (upload, download, web-page
// upload and download, restore) with the job manager.
#pragma once

void RegisterTransferJobFactories();
