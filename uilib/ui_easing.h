#pragma once

// Robert Penner's easing equations. Each takes the elapsed time t, the start value b, the
// total change c and the duration d, and gives the value at t. One process-wide instance of
// each class exists from static initialisation on; animated layouts pick one.

namespace DuiLib {

class IEasing {
  public:
    virtual ~IEasing() = default;
    virtual double easeIn(double t, double b, double c, double d) const = 0;
    virtual double easeOut(double t, double b, double c, double d) const = 0;
    virtual double easeInOut(double t, double b, double c, double d) const = 0;
};

#define DUILIB_EASING_CLASS(Name)                                                \
    class Name : public IEasing {                                                \
      public:                                                                    \
        double easeIn(double t, double b, double c, double d) const override;    \
        double easeOut(double t, double b, double c, double d) const override;   \
        double easeInOut(double t, double b, double c, double d) const override; \
        static const Name& Instance();                                           \
    };

DUILIB_EASING_CLASS(Back)
DUILIB_EASING_CLASS(Bounce)
DUILIB_EASING_CLASS(Circ)
DUILIB_EASING_CLASS(Cubic)
DUILIB_EASING_CLASS(Elastic)
DUILIB_EASING_CLASS(Expo)
DUILIB_EASING_CLASS(Linear)
DUILIB_EASING_CLASS(Quad)
DUILIB_EASING_CLASS(Quart)
DUILIB_EASING_CLASS(Quint)
DUILIB_EASING_CLASS(Sine)

#undef DUILIB_EASING_CLASS

}  // namespace DuiLib
