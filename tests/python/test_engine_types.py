# Script types the engine makes from a class record (the test module
# orvantest's Gadget): methods and members with their docstrings on the
# class, members served by kind and access, __init__ from the method
# table, enumerations, named objects and module exceptions.
import pytest

import orvan
import orvantest
import zelith
from orvantest import Gadget


def test_the_class_carries_its_methods_and_members_with_docstrings():
    assert issubclass(Gadget, orvan.OrvanWrapper)
    assert (Gadget.__module__, Gadget.__name__) == ("orvantest", "Gadget")
    assert Gadget.poke.__doc__ == "Pokes the gadget"
    assert Gadget.__init__.__doc__ == "Sets the count."
    assert {name: getattr(Gadget, name).__doc__ for name in ("count", "flag", "on_poke", "doubled")} == {
        "count": "Pokes so far", "flag": "A flag (read only)", "on_poke": "Called on poke",
        "doubled": "Twice the count"}
    assert "Pokes the gadget" in Gadget.__dict__["poke"].__doc__


def test_new_makes_an_uninitialised_object_and_init_comes_from_the_method_table():
    g = Gadget.__new__(Gadget)
    assert isinstance(g, Gadget) and g.count == 0
    assert orvan.live_instances() == {"Gadget": 1}
    g.__init__(7)
    assert g.count == 7 and Gadget(5).count == 5
    with pytest.raises(TypeError, match="Function expects 1 argument."):
        Gadget()
    with pytest.raises(TypeError, match="keyword"):
        Gadget(count=1)


def test_direct_members_are_read_and_written_by_kind():
    g = Gadget(1)
    assert (g.level, g.flag, g.big, g.doubled) == (0.5, True, 0, 2)
    g.level, g.big, g.count = 0.25, 2 ** 64 - 1, 21
    assert (g.level, g.big, g.count, g.doubled) == (0.25, 2 ** 64 - 1, 21, 42)


@pytest.mark.parametrize("name, value, error", [
    ("flag", False, AttributeError),
    ("doubled", 4, AttributeError),
    ("count", "x", TypeError),
    ("count", 2 ** 31, OverflowError),
    ("big", -1, OverflowError),
    ("level", 1e300, OverflowError),
    ("partner", 5, TypeError),
    ("on_poke", 5, TypeError),
])
def test_refused_member_writes_leave_the_member(name, value, error):
    g = Gadget(3)
    before = getattr(g, name)
    with pytest.raises(error):
        setattr(g, name, value)
    assert getattr(g, name) == before
    with pytest.raises(AttributeError):
        delattr(g, name)


def test_an_object_member_served_by_getter_and_setter():
    g = Gadget(0)
    texture = zelith.ZelTextureRes(1, 1)
    g.partner = texture
    assert g.partner is texture
    del texture  # the gadget's counted reference keeps it
    assert orvan.live_instances()["ZelTextureRes"] == 1
    g.partner = None
    assert g.partner is None and "ZelTextureRes" not in orvan.live_instances()
    g.partner = Gadget(9)  # its first wrapper dies here; a new one has the class's type
    assert type(g.partner) is Gadget and g.partner.count == 9


def test_a_callback_member_gets_the_same_object_and_a_raise_is_logged():
    g = Gadget(4)
    seen = []
    g.on_poke = lambda me, count: seen.append((me, count))
    g.poke()
    assert seen == [(g, 4)] and seen[0][0] is g
    seen.clear()

    def fail(me, count):
        raise KeyError("nope")

    g.on_poke = fail
    assert g.on_poke is fail
    g.poke()
    assert g.count == 6
    assert any("KeyError: 'nope'" in line for line in orvan.log_lines())
    g.on_poke = None
    assert g.on_poke is None


def test_enumerations_named_objects_and_exceptions():
    mode = orvantest.Mode
    assert [(m.name, int(m), m.__doc__) for m in mode] == [("OFF", 0, "Switched off"), ("ON", 1, "Switched on")]
    assert mode.ON == 1 and mode.__module__ == "orvantest"
    assert orvantest.named is None
    error = orvantest.GadgetError
    assert error is orvantest.GadgetError
    assert error.__module__ + "." + error.__name__ == "orvantest.GadgetError"
    assert issubclass(error, orvan.OrvanStdRuntimeError) and issubclass(error, RuntimeError)


def test_a_callback_that_refers_to_its_own_object_is_collected():
    import gc
    g = Gadget(1)
    g.on_poke = lambda me, count, g=g: g  # refers back to g
    held = Gadget(2)
    keeper = Gadget(3)
    keeper.partner = held  # the engine holds this one too: its callback stays
    held.on_poke = lambda me, count, h=held: h
    del g, held
    gc.collect()
    assert orvan.live_instances() == {"Gadget": 2}
    assert keeper.partner.on_poke.__defaults__ == (keeper.partner,)
    keeper.partner.on_poke = None
