// VRLStatusImages.h
//
// The tray's status images, drawn in code so they stay sharp at every tray size and at 2×: a
// cloud for idle, with a red badge for error, a grey pause badge, a hollow crossed-out cloud for
// offline, and seven updating frames in which a dot sweeps across the cloud (the animation plays
// them 1…7…2, so the dot moves back and forth).
// Thread: main thread (QPixmap).
#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

class VRLStatusImages {
public:
    // The image named as the status table names it ("statusIdle", "statusUpdating4"...), with
    // renderings for the common tray sizes; a null icon for unknown names. Built once and kept.
    static QIcon icon(const QString& imageName);
    // One rendering at `pixels` × `pixels` (tests and screenshots).
    static QImage render(const QString& imageName, int pixels);
};
