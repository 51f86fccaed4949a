#pragma once
// What the service's code uses to log:
//
//   bool TunnelImpl::Connect() {
//       LP_SCOPE("TunnelImpl::Connect");
//       try {
//           LP_LOG(LogSeverity::Log, 2, "Connecting to " << address);
//           ...
//       }
//       LP_CATCH_ALL
//       return false;
//   }
//
// LP_LOG's message is streamed only when some output takes the entry.
#include <exception>
#include <sstream>

#include "tunnel/log/LPLogger.h"
#include "tunnel/log/LogRecord.h"
#include "tunnel/log/LogScope.h"
#include "tunnel/log/LogSeverity.h"

#define LP_METHOD(name) static constexpr ::tunnel::LogMethod lpMethod_{name}

#define LP_SCOPE(name) \
    LP_METHOD(name);   \
    ::tunnel::LogScope lpScope_(lpMethod_, __FILE__, __LINE__)

#define LP_LOG_WITH(methodPtr, severity, level, message)                  \
    do {                                                                  \
        ::tunnel::LogRecord lpRecord_(methodPtr, __FILE__, __LINE__);    \
        if (lpRecord_.isEnabled((severity), (level))) {                   \
            lpRecord_.stream() << message;                                \
            lpRecord_.commit();                                           \
        }                                                                 \
    } while (0)

// Inside a function that declared LP_SCOPE or LP_METHOD.
#define LP_LOG(severity, level, message) LP_LOG_WITH(&lpMethod_, severity, level, message)
// Anywhere else: the entry names the function it is made in.
#define LP_LOG_NOMETHOD(severity, level, message)                      \
    do {                                                              \
        static const ::tunnel::LogMethod lpFunction_{__func__};       \
        LP_LOG_WITH(&lpFunction_, severity, level, message);          \
    } while (0)

// Every public operation ends its try block with this, so no exception
// crosses an interface: a standard exception is logged with its text, any
// other with the method's name.
#define LP_CATCH_ALL                                                                      \
    catch (const std::exception& lpError_) {                                              \
        LP_LOG(::tunnel::LogSeverity::Debug, 0, lpError_.what());                         \
    }                                                                                     \
    catch (...) {                                                                         \
        LP_LOG(::tunnel::LogSeverity::Debug, 0,                                           \
               "** Catched unhandled exception in " << ::tunnel::MethodText(lpMethod_)); \
    }
