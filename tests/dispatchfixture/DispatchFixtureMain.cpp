// dispatch_fixture: a scripted stand-in for the dispatch (management) server, the location
// service and address-sync servers, for tests and benchmarks.
//
// Command line
//   dispatch_fixture --port-file FILE [--address A] [--port N] [--log FILE] [--script FILE]
//     --address A       listening address (default 127.0.0.2; the agent refuses a host
//                       naming 127.0.0.1 or localhost)
//     --port N          port (default 0: a free one)
//     --port-file FILE  written once listening: {"port":N}
//     --log FILE        request log (tests/scripted/ScriptedServer.h)
//     --script FILE     script, re-read when the file changes
//   SIGTERM or SIGINT stops it at once.
//
// Script: the rules of tests/scripted/ScriptedServer.h, with these keys for poll answers:
//   "commands": [ {...}, ... ]  answer body: the array's JSON text, encrypted with
//                               RSAES-OAEP-SHA1 in 256-byte blocks, Base64
//   "plaintext": "text"         the same with this text instead of a command array
//   "key": "request"            encrypt to the poll's "key" (the default);
//          "other"              to a key pair made here (the agent cannot decrypt it)
// Encryption needs the poll's multipart field "param" holding the JSON with "key";
// without it the body is left empty.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <string>
#include <unistd.h>

#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/core/CEncryption.h"
#include "tests/scripted/ScriptedServer.h"

namespace {

void Usage()
{
    std::fprintf(stderr,
                 "usage: dispatch_fixture --port-file FILE [--address A] [--port N] [--log FILE] [--script FILE]\n");
}

std::string RequestKey(const scripted::Request& request)
{
    rapidjson::Document param;
    const std::string text = request.Field("param");
    param.Parse(text.c_str(), text.size());
    if (param.HasParseError() || !param.IsObject() || !param.HasMember("key") || !param["key"].IsString())
        return std::string();
    return std::string(param["key"].GetString(), param["key"].GetStringLength());
}

void Customize(const scripted::Request& request, const rapidjson::Value* rule, scripted::Answer& answer)
{
    if (rule == nullptr || (!rule->HasMember("commands") && !rule->HasMember("plaintext")))
        return;
    std::string plaintext;
    if (rule->HasMember("commands")) {
        rapidjson::StringBuffer out;
        rapidjson::Writer<rapidjson::StringBuffer> writer(out);
        (*rule)["commands"].Accept(writer);
        plaintext.assign(out.GetString(), out.GetSize());
    } else if ((*rule)["plaintext"].IsString()) {
        plaintext.assign((*rule)["plaintext"].GetString(), (*rule)["plaintext"].GetStringLength());
    }
    const bool other =
        rule->HasMember("key") && (*rule)["key"].IsString() && std::string((*rule)["key"].GetString()) == "other";
    try {
        CryptoPP::RSAFunction publicKey;
        if (other) {
            CryptoPP::InvertibleRSAFunction privateKey;
            CEncryption::CreateRSAKey(privateKey, publicKey);
        } else {
            const std::string key = RequestKey(request);
            if (key.empty()) {
                answer.body.clear();
                return;
            }
            publicKey = CEncryption::RSAPublicKeyFromString(key);
        }
        answer.body = CEncryption::StringEncryptBase64(CEncryption::RSAStringEncrypt(plaintext, publicKey));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "dispatch_fixture: cannot encrypt: %s\n", error.what());
        answer.status = 599;
        answer.body.clear();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    scripted::Options options;
    options.address = "127.0.0.2";
    std::string portFile;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) {
            Usage();
            return 2;
        }
        std::string value = argv[++i];
        if (a == "--address")
            options.address = value;
        else if (a == "--port")
            options.port = std::atoi(value.c_str());
        else if (a == "--port-file")
            portFile = value;
        else if (a == "--log")
            options.logPath = value;
        else if (a == "--script")
            options.scriptPath = value;
        else {
            Usage();
            return 2;
        }
    }
    if (portFile.empty()) {
        Usage();
        return 2;
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    scripted::Server server(options);
    server.SetCustomize(Customize);
    if (!server.Start())
        return 1;
    if (!scripted::WriteFileAtomically(portFile, "{\"port\":" + std::to_string(server.Port()) + "}\n"))
        return 1;
    int signalNumber = 0;
    sigwait(&stopSignals, &signalNumber);
    server.RequestStop();
    _exit(0);
}
