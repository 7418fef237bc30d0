// "/response": the tray program's reports to the agent (its port, dialog answers for held
// page requests, its sign-in id, its exit, the ask-resume answer). Every action: the tray.
#pragma once

#include "common/core/ActionTableFwd.h"
#include "common/core/CCorvParser.h"

class CCorvResponseModule : public CCorvParser {
public:
    CCorvResponseModule();
    ~CCorvResponseModule() override;

    static const local_actions::ActionTable<CCorvResponseModule>& Actions();
    // Performs `_action` and answers 200 without the CORS lines and with an empty body;
    // false (nothing written) when it is refused.
    bool Run(const local_actions::ActionCall& call);

private:
    // A dialog's answer for the held page request of `_id`, from the field that carries it.
    bool DialogAnswer(mg_connection* connection, const wchar_t* answerField);
};
