"""Training on the fly: data-set items rendered while a model trains.

``qvn.torch.IterableDataset(recipe)`` makes the items of a data-set recipe
in the DataLoader's worker processes, with no files: item ``i`` is exactly
what ``qvn.sample(recipe, i)`` describes and ``qvn.render`` of its job gives.
Importing ``qvn`` never imports this module (it needs PyTorch).
"""

from __future__ import annotations

import json
from collections.abc import Iterator, Mapping
from typing import Any

import numpy as np
import torch
import torch.utils.data

from . import _params
from .dataset import sample_with_audio


def _recipe_size(recipe: Mapping[str, Any] | str) -> int:
    return int((json.loads(recipe) if isinstance(recipe, str) else recipe)["size"])


class IterableDataset(torch.utils.data.IterableDataset):
    """The items ``start`` to ``stop`` (default: the recipe's size) of a
    recipe, as ``(audio, params_norm, active)`` tensors: the item's rendered
    float32 samples (2, frames), its 59 normalised values (float32) and its
    active mask (uint8), as a qvn-dataset folder's ``audio``, ``params_norm.npy``
    and ``active.npy`` hold them. With ``with_index`` the item's index comes
    first.

    Deterministic by index, whatever the order or split: the indices are
    dealt round-robin over ``world_size`` processes (``rank`` of them; both
    default to torch.distributed's when it is initialised, else 0 and 1) and
    over each process's DataLoader workers, so every index is made exactly
    once. The samples are the rendered stereo float ones (the recipe's
    "output" settings, which shape stored files, do not apply).
    """

    def __init__(
        self,
        recipe: Mapping[str, Any] | str,
        start: int = 0,
        stop: int | None = None,
        rank: int | None = None,
        world_size: int | None = None,
        with_index: bool = False,
    ) -> None:
        super().__init__()
        self.recipe = recipe if isinstance(recipe, str) else json.dumps(recipe)
        self.start = start
        self.stop = _recipe_size(self.recipe) if stop is None else stop
        distributed = torch.distributed.is_available() and torch.distributed.is_initialized()
        if rank is None:
            rank = torch.distributed.get_rank() if distributed else 0
        if world_size is None:
            world_size = torch.distributed.get_world_size() if distributed else 1
        if not 0 <= rank < world_size:
            raise ValueError(f"rank {rank} is not in 0..{world_size - 1}")
        self.rank = rank
        self.world_size = world_size
        self.with_index = with_index
        # Read once here, before the DataLoader forks its workers: they
        # inherit the loaded library and the column order rather than
        # parsing the parameter table again for every item.
        self._keys = [p["key"] for p in _params.params()]

    def indices(self) -> range:
        """The indices this process's current worker makes."""
        info = torch.utils.data.get_worker_info()
        workers, worker = (1, 0) if info is None else (info.num_workers, info.id)
        share = self.rank * workers + worker
        return range(self.start + share, self.stop, self.world_size * workers)

    def item(self, index: int) -> tuple[torch.Tensor, torch.Tensor, torch.Tensor]:
        """Item `index` as (audio, params_norm, active) tensors."""
        label, audio = sample_with_audio(self.recipe, index)
        stored = np.array([label["stored"][key] for key in self._keys], np.float32)
        norm = _params.normalise(None, stored)
        active = _params.active(label["job"]).astype(np.uint8)
        return torch.from_numpy(audio), torch.from_numpy(norm), torch.from_numpy(active)

    def __iter__(self) -> Iterator[tuple]:
        for index in self.indices():
            item = self.item(index)
            yield (index, *item) if self.with_index else item
