#pragma once

// Burns the archive folders of a finished disc build: the disc-recording layer (device type 2) or the
// outside burning application (device type 5). The interface installs the real burner; tests install
// a fake. Each call runs modally and answers whether the burn succeeded; without a burner nothing can
// be burned.
class IBackupBurner
{
public:
    virtual ~IBackupBurner();

    virtual bool burnDisc() = 0;
    virtual bool zandorDisc() = 0;
    // After a burn that failed: discs were written already and the build folder is all that holds the
    // whole backup, so it and its archive stay.
    virtual bool keepsBuildFolder() const
    {
        return false;
    }

    static IBackupBurner* shared();
    // Answers the previous one.
    static IBackupBurner* setShared(IBackupBurner* burner);
};
