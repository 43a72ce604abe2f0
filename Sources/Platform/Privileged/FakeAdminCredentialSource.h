#pragma once

#include "Platform/Privileged/AdminCredentialSource.h"

// A credential source for tests: hands out what it was given and counts the refusals.
class FakeAdminCredentialSource : public AdminCredentialSource
{
public:
    std::optional<Credentials> credentials;
    int requests = 0;
    int refusals = 0;

    std::optional<Credentials> storedCredentials() override
    {
        ++requests;
        return credentials;
    }
    void storedCredentialsRefused() override
    {
        ++refusals;
    }
};
